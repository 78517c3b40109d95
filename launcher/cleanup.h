// Clean-up after the child and on console events: end the child, delete the target directory.
#pragma once

#include <stdbool.h>
#include <windows.h>

// How long a running child is given before it is terminated with code 0.
#define CHILD_GRACE_MS 5000

struct launcher_run;

// Stops extraction (begin_target_cleanup: nothing is made in the target directory any
// more, the entry in progress is given up to 2 s to be finished); gives run's running
// child up to 5 s and terminates it if need be, or, when no child has been started yet,
// keeps one from ever running; then, once extraction has started, deletes the folder
// the run made link-safely (delete_target_directory: retries up to 20 times 100 ms
// apart while it still exists). Reports nothing and never ends the process.
void cleanup_and_release(struct launcher_run *run);

// The clean-up of the session's end and of the child's end: cleanup_and_release, unless
// a clean-up has begun already; then it returns once that one has ended. So whichever
// of the child's end, a console event or the session's end comes first cleans up, the
// later of these two do not delete again, and the process is not ended in the middle of
// a deletion. (Console events run cleanup_and_release itself; two of them may overlap.)
void cleanup_once(struct launcher_run *run);

// Parent mode's clean-up after a failure (RUN_CLEANUP_RUN_FOLDER), once its folder
// exists: the folder is deleted link-safely (delete_target_directory) before the run
// ends, after letting a running sweep end, unless a clean-up has begun (that one
// deletes; this waits for it). No child runs at a failure: a child that could not be
// resumed was ended before.
void cleanup_after_failure(struct launcher_run *run);

// Runs cleanup_and_release on the run of set_console_run for Ctrl+C, Ctrl+Break, close,
// logoff and shutdown; nothing for any other code, or before a run is set. Returns
// FALSE, so the system's default handling follows, except for Ctrl+C and Ctrl+Break when
// a running child ended on its own within its grace: then TRUE, and the main flow
// passes that child's exit code on.
BOOL WINAPI console_control_handler(DWORD event);

// The run console_control_handler cleans up after, from now on.
void set_console_run(struct launcher_run *run);

// set_console_run, then registers console_control_handler; false when the system
// refuses it.
bool watch_console_events(struct launcher_run *run);
