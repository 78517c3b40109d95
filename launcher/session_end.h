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

struct launcher_run;

// The run the hidden window's WM_ENDSESSION cleans up after, from now on.
void set_session_run(struct launcher_run *run);

// Parent mode only: set_session_run(run), asks to be shut down after the child and
// starts the background thread, which loads shell32 and user32 (never the main thread's
// work), creates the hidden window and runs its message loop. Failures only lose the
// notice; nothing is reported.
void start_session_watch(struct launcher_run *run);

// The window procedure of the hidden window. WM_QUERYENDSESSION is answered TRUE;
// WM_CLOSE with 0, and the window stays (so a later session end still reaches it);
// WM_ENDSESSION when the session really ends stops the sweep and runs the same
// clean-up as the console's logoff and shutdown events (cleanup_once on the run of
// set_session_run; nothing before one is set), with a shutdown block reason shown
// meanwhile; everything else goes to DefWindowProcW.
LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
