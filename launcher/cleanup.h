// Clean-up after the child and on console events: end the child, delete the target directory.
#pragma once

#include <windows.h>

// How long a running child is given before it is terminated with code 0.
#define CHILD_GRACE_MS 5000

// Stops extraction (begin_target_cleanup: nothing is made in the target directory any
// more, the entry in progress is given up to 2 s to be finished); gives a running child
// up to 5 s and terminates it if need be, or, when no child has been started yet, keeps
// one from ever running; then, once extraction has started, deletes the target
// directory link-safely (delete_target_directory: retries up to 20 times 100 ms apart
// while it still exists). Reports nothing and never ends the process.
void cleanup_and_release(void);

// The clean-up of the session's end and of the child's end: cleanup_and_release, unless
// a clean-up has begun already; then it returns once that one has ended. So whichever
// of the child's end, a console event or the session's end comes first cleans up, the
// later of these two do not delete again, and the process is not ended in the middle of
// a deletion. (Console events run cleanup_and_release itself; two of them may overlap.)
void cleanup_once(void);

// The fatal exit step of parent mode (set_fatal_exit_step), once its folder exists: a
// run that fails after making its folder deletes it link-safely (delete_target_directory)
// before it ends, after letting a running sweep end, unless a clean-up has begun (that
// one deletes; this waits for it). No child runs at a fatal error: a child that could
// not be resumed was ended before.
void cleanup_after_failure(void);

// Runs cleanup_and_release for Ctrl+C, Ctrl+Break, close, logoff and shutdown; nothing
// for any other code. Returns FALSE, so the system's default handling follows, except
// for Ctrl+C and Ctrl+Break when a running child ended on its own within its grace:
// then TRUE, and the main flow passes that child's exit code on.
BOOL WINAPI console_control_handler(DWORD event);
