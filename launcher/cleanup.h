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

// Runs cleanup_and_release for Ctrl+C, Ctrl+Break, close, logoff and shutdown; nothing
// for any other code. Returns FALSE always, so the system's default handling follows.
BOOL WINAPI console_control_handler(DWORD event);
