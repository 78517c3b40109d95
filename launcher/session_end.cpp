// Session end for the windowless parent, on a background thread.
//
// The launcher is a GUI program usually started with no console, so console control
// events never reach it, and once user32 is loaded a console process gets none for
// logoff and shutdown either. The session messages to a top-level window are the only
// notice that the parent is about to be ended.
#include "launcher/session_end.h"

#include "base/system_calls.h"
#include "launcher/cleanup.h"
#include "target/deletion/sweep.h"

// The run the session's end cleans up after: a window procedure takes no parameter of
// ours. Set once, before the window exists.
static struct launcher_run *session_run;

void set_session_run(struct launcher_run *run)
{
    session_run = run;
}

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_CLOSE:
        // API oddity: DefWindowProcW destroys the window on WM_CLOSE (taskkill without
        // /f sends it), and then no later session end would reach the clean-up.
        return 0;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the clean-up runs first,
        // and a sweep in progress gives way to it.
        if (wparam && session_run != NULL) {
            stop_sweep();
            user_block_shutdown(window, SESSION_BLOCK_REASON);
            cleanup_once(session_run);
            user_unblock_shutdown(window);
        }
        return 0;
    default:
        return user_default_procedure(window, message, wparam, lparam);
    }
}

static HWND create_session_window(void)
{
    HINSTANCE instance = SYS(GetModuleHandleW)(NULL);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = SESSION_WINDOW_CLASS;
    if (user_register_class(&window_class) == 0) {
        return NULL;
    }
    // Top-level and never shown: no WS_VISIBLE, no parent (HWND_MESSAGE would get no
    // session messages).
    return user_create_window(/* dwExStyle */ 0,
                              SESSION_WINDOW_CLASS,
                              /* lpWindowName */ L"",
                              /* dwStyle */ WS_POPUP,
                              /* X */ 0,
                              /* Y */ 0,
                              /* nWidth */ 0,
                              /* nHeight */ 0,
                              /* hWndParent */ NULL,
                              /* hMenu */ NULL,
                              instance,
                              /* lpParam */ NULL);
}

static DWORD WINAPI session_watch_main(LPVOID parameter)
{
    (void)parameter;
    // shell32 (with user32 under it) is loaded here, off the main thread's path to the
    // child's start; the main thread's first shell call waits for this load at most.
    preload_shell();
    if (create_session_window() == NULL) {
        return 0;
    }
    // Nothing else runs on this thread: every message is answered at once, except while
    // WM_ENDSESSION's clean-up runs.
    MSG message;
    while (user_get_message(&message, /* hWnd */ NULL, 0, 0) > 0) {
        user_dispatch_message(&message);
    }
    return 0;
}

void start_session_watch(struct launcher_run *run)
{
    set_session_run(run);
    SYS(SetProcessShutdownParameters)(PARENT_SHUTDOWN_LEVEL, /* dwFlags */ 0);
    HANDLE thread = SYS(CreateThread)(/* lpThreadAttributes */ NULL, /* dwStackSize */ 0, session_watch_main,
                                 /* lpParameter */ NULL, /* dwCreationFlags */ 0, /* lpThreadId */ NULL);
    if (thread != NULL) {
        SYS(CloseHandle)(thread);
    }
}
