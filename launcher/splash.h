// The splash picture of a build packed with --splash: a borderless window with the
// picture's own transparency, shown from the start until the application shows itself.
#pragma once

#include <windows.h>

// The window class of the splash window.
#define SPLASH_WINDOW_CLASS L"onefile_splash"

// How often the splash looks for the application's first window, its end and the time
// limit.
#define SPLASH_POLL_MILLISECONDS 50

// When the splash thread starts. The thread's load of user32 holds the loader lock for
// about 15 ms under Wine, which a LoadLibrary on the main thread would wait for.
enum splash_moment {
    SPLASH_AT_ONCE,           // parent mode: the main thread loads nothing meanwhile
    SPLASH_WHEN_WORK_BEGINS,  // cached mode: at show_splash, the unpack's or the application's start
};

// Parent and cached mode, first step. Removes an inherited ZORVEL_ONEFILE_SPLASH (it
// would name another launcher's window). A build with a splash then starts its thread
// (at moment):
// it loads user32 and gdi32, shows the picture centred on the work area of the monitor
// that holds the cursor (not activated, not in the taskbar), puts the window's handle
// in decimal into ZORVEL_ONEFILE_SPLASH (so a child started from then on gets it) and
// runs the window's message loop; the main thread never waits for it, and the variable
// goes again when the window closes. The window closes at the first of: a visible
// top-level window of the application's process other than the splash, the
// application's end, WM_CLOSE posted to it, the build's time limit after the
// application started. Without a splash nothing is loaded and no thread starts. Every
// failure only loses the splash; nothing is reported. A second call only starts a
// thread not started yet when moment is SPLASH_AT_ONCE.
void start_splash(enum splash_moment moment);

// After start_splash: the unpack or the application begins, so the splash shows from
// now if it does not yet. Nothing without a splash or before start_splash.
void show_splash(void);

// The application runs in the process process_id (process: a handle to it, which the
// caller keeps; NULL when it is this process, called once its main entry is loaded).
// Shows the splash (show_splash); the first call starts the time limit and the watch
// for its first window and its end; later calls and calls without a splash do nothing.
void splash_follow_application(HANDLE process, DWORD process_id);
