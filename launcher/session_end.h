// Session end for the windowless parent, on a background thread.
#pragma once

#include <windows.h>

// SetProcessShutdownParameters level of the parent: below the default (0x280) that the
// child keeps, so the system shuts the child down first.
#define PARENT_SHUTDOWN_LEVEL 0x27F

// The window class of the hidden top-level window (a message-only window gets no
// session messages).
#define SESSION_WINDOW_CLASS L"onefile_session_end"

// The text the system shows while the parent holds up the session's end.
#define SESSION_BLOCK_REASON L"Removing the application's unpacked files"

// Parent mode only: asks to be shut down after the child and starts the background
// thread, which loads shell32 and user32 (never the main thread's work), creates the
// hidden window and runs its message loop. Failures only lose the notice; nothing is
// reported.
void start_session_watch(void);

// What the window does with WM_ENDSESSION when the session really ends: the same
// clean-up as the console's logoff and shutdown events (cleanup_once), with a
// shutdown block reason shown meanwhile. The window procedure of the hidden window.
LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
