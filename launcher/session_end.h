// Session end for the windowless parent, and the sweep, on one background thread.
#pragma once

#include <windows.h>

#include "target/sweep.h"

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
// hidden window, runs its message loop and, once note_child_started has been called,
// sweeps the temporary folder (sweep_leftover_directories). Failures only lose the
// notice; nothing is reported.
void start_session_watch(void);

// Tells the background thread that the child runs: the sweep may begin.
void note_child_started(void);

// How long the parent's end waits for a sweep still running: its budget and a margin
// for the thread's start (loading shell32 and user32).
#define SWEEP_FINISH_WAIT_MS (SWEEP_TIME_BUDGET_MS + 1000)

// Called before the parent returns its exit code: the end of the process would cut a
// sweep short. Returns at once when there is no sweep to wait for.
void wait_for_sweep(void);

// What the window does with WM_ENDSESSION when the session really ends: the same
// clean-up as the console's logoff and shutdown events (cleanup_once), with a
// shutdown block reason shown meanwhile. The window procedure of the hidden window.
LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
