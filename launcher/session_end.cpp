// Session end for the windowless parent, and the sweep, on one background thread.
//
// The launcher is a GUI program usually started with no console, so console control
// events never reach it, and once user32 is loaded a console process gets none for
// logoff and shutdown either. The session messages to a top-level window are the only
// notice that the parent is about to be ended.
#include "launcher/session_end.h"

#include "base/system_calls.h"
#include "launcher/cleanup.h"
#include "target/sweep.h"

typedef ATOM(WINAPI *register_class_function)(const WNDCLASSEXW *);
typedef HWND(WINAPI *create_window_function)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                                             HINSTANCE, LPVOID);
typedef LRESULT(WINAPI *default_procedure_function)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(WINAPI *get_message_function)(LPMSG, HWND, UINT, UINT);
typedef LRESULT(WINAPI *dispatch_message_function)(const MSG *);
typedef BOOL(WINAPI *peek_message_function)(LPMSG, HWND, UINT, UINT, UINT);
typedef DWORD(WINAPI *wait_messages_function)(DWORD, const HANDLE *, BOOL, DWORD, DWORD);
typedef BOOL(WINAPI *block_reason_create_function)(HWND, LPCWSTR);
typedef BOOL(WINAPI *block_reason_destroy_function)(HWND);

// user32, looked up on the background thread: importing it would initialise it in
// every instance at start, the child's too (see base/system_calls.h).
static struct {
    register_class_function register_class;
    create_window_function create_window;
    default_procedure_function default_procedure;
    get_message_function get_message;
    dispatch_message_function dispatch_message;
    peek_message_function peek_message;
    wait_messages_function wait_messages;
    block_reason_create_function block_reason_create;
    block_reason_destroy_function block_reason_destroy;
} user;

// Set by note_child_started; the background thread sweeps once it is set, and sets
// sweep_finished when the sweep is over.
static HANDLE child_started;
static HANDLE sweep_finished;

static bool look_up_user32(void)
{
    HMODULE module = LoadLibraryExW(L"user32.dll", /* hFile */ NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == NULL) {
        return false;
    }
    user.register_class = (register_class_function)(void *)GetProcAddress(module, "RegisterClassExW");
    user.create_window = (create_window_function)(void *)GetProcAddress(module, "CreateWindowExW");
    user.default_procedure = (default_procedure_function)(void *)GetProcAddress(module, "DefWindowProcW");
    user.get_message = (get_message_function)(void *)GetProcAddress(module, "GetMessageW");
    user.dispatch_message = (dispatch_message_function)(void *)GetProcAddress(module, "DispatchMessageW");
    user.peek_message = (peek_message_function)(void *)GetProcAddress(module, "PeekMessageW");
    user.wait_messages = (wait_messages_function)(void *)GetProcAddress(module, "MsgWaitForMultipleObjects");
    // Windows Vista and later; without them the clean-up simply runs unannounced.
    user.block_reason_create = (block_reason_create_function)(void *)GetProcAddress(module, "ShutdownBlockReasonCreate");
    user.block_reason_destroy =
        (block_reason_destroy_function)(void *)GetProcAddress(module, "ShutdownBlockReasonDestroy");
    return user.register_class != NULL && user.create_window != NULL && user.default_procedure != NULL &&
           user.get_message != NULL && user.dispatch_message != NULL && user.peek_message != NULL &&
           user.wait_messages != NULL;
}

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the clean-up runs first.
        if (wparam) {
            if (user.block_reason_create != NULL) {
                user.block_reason_create(window, SESSION_BLOCK_REASON);
            }
            cleanup_once();
            if (user.block_reason_destroy != NULL) {
                user.block_reason_destroy(window);
            }
        }
        return 0;
    default:
        return user.default_procedure(window, message, wparam, lparam);
    }
}

static HWND create_session_window(void)
{
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = SESSION_WINDOW_CLASS;
    if (user.register_class(&window_class) == 0) {
        return NULL;
    }
    // Top-level and never shown: no WS_VISIBLE, no parent (HWND_MESSAGE would get no
    // session messages).
    return user.create_window(/* dwExStyle */ 0,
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

static void dispatch_pending_messages(void)
{
    MSG message;
    while (user.peek_message(&message, /* hWnd */ NULL, 0, 0, PM_REMOVE)) {
        user.dispatch_message(&message);
    }
}

static DWORD WINAPI session_watch_main(LPVOID parameter)
{
    (void)parameter;
    // shell32 (with user32 under it) is loaded here, off the main thread's path to the
    // child's start; the main thread's first shell call waits for this load at most.
    preload_shell();
    bool have_window = look_up_user32() && create_session_window() != NULL;
    if (!have_window) {
        WaitForSingleObject(child_started, INFINITE);
        sweep_leftover_directories();
        SetEvent(sweep_finished);
        return 0;
    }
    // Messages are answered while waiting for the child's start; the sweep itself is
    // bounded (SWEEP_TIME_BUDGET_MS), and messages wait that long at most.
    for (;;) {
        DWORD woken = user.wait_messages(1, &child_started, /* fWaitAll */ FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            break;
        }
        dispatch_pending_messages();
    }
    sweep_leftover_directories();
    SetEvent(sweep_finished);
    MSG message;
    while (user.get_message(&message, /* hWnd */ NULL, 0, 0) > 0) {
        user.dispatch_message(&message);
    }
    return 0;
}

void start_session_watch(void)
{
    SetProcessShutdownParameters(PARENT_SHUTDOWN_LEVEL, /* dwFlags */ 0);
    child_started = CreateEventW(/* lpEventAttributes */ NULL, /* bManualReset */ TRUE, /* bInitialState */ FALSE,
                                 /* lpName */ NULL);
    sweep_finished = CreateEventW(/* lpEventAttributes */ NULL, /* bManualReset */ TRUE, /* bInitialState */ FALSE,
                                  /* lpName */ NULL);
    if (child_started == NULL || sweep_finished == NULL) {
        return;
    }
    HANDLE thread = CreateThread(/* lpThreadAttributes */ NULL, /* dwStackSize */ 0, session_watch_main,
                                 /* lpParameter */ NULL, /* dwCreationFlags */ 0, /* lpThreadId */ NULL);
    if (thread == NULL) {
        SetEvent(sweep_finished);
        return;
    }
    CloseHandle(thread);
}

void wait_for_sweep(void)
{
    if (sweep_finished != NULL) {
        WaitForSingleObject(sweep_finished, SWEEP_FINISH_WAIT_MS);
    }
}

void note_child_started(void)
{
    if (child_started != NULL) {
        SetEvent(child_started);
    }
}
