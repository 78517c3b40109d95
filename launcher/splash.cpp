// The splash window and its thread. The pixels are the packer's premultiplied BGRA, in
// the layout a top-down 32-bit DIB has, so they are copied into one and handed to
// UpdateLayeredWindow as they are: the launcher decodes and scales nothing.
#include "launcher/splash.h"

#include <stdint.h>
#include <string.h>

#include "base/image_descriptor.h"
#include "base/system_calls.h"
#include "paths/environment.h"

// Decimal digits of a 64-bit handle and the terminator.
#define HANDLE_TEXT_CAPACITY 24

#define SPLASH_TIMER_ID 1

// The splash of the process: one window on one thread, which outlives a cached run that
// gives way to the temporary mode (the splash stays up for it), so it is the process's
// rather than a run's. The main thread writes considered and started; the application's
// fields are written by splash_follow_application before it sets application_known,
// and read by the splash thread only after it sees that set.
static struct {
    // start_splash came first (so the inherited variable is gone); the thread runs.
    bool considered;
    bool started;
    volatile LONG application_known;
    HANDLE application_process;  // a SYNCHRONIZE copy; NULL: no end to watch
    DWORD application_process_id;
    ULONGLONG application_started_at;
} the_splash;

struct window_search {
    DWORD process_id;
    HWND splash;
    HWND console;
    bool found;
};

static BOOL CALLBACK look_at_window(HWND window, LPARAM parameter)
{
    struct window_search *search = (struct window_search *)parameter;
    if (window != search->splash && window != search->console && user_window_visible(window) &&
        user_window_process_id(window) == search->process_id) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

static bool application_window_shown(HWND splash)
{
    // API oddity: Windows names the process that made a console as its window's owner, so
    // the console form's own console window would count as the application's first
    // window in cached mode.
    struct window_search search = {the_splash.application_process_id, splash, SYS(GetConsoleWindow)(), false};
    user_enum_windows(look_at_window, (LPARAM)&search);
    return search.found;
}

static bool splash_done(HWND splash)
{
    if (InterlockedCompareExchange(&the_splash.application_known, 0, 0) == 0) {
        return false;
    }
    if (SYS(GetTickCount64)() - the_splash.application_started_at >= (ULONGLONG)image_splash_timeout() * 1000) {
        return true;
    }
    if (the_splash.application_process != NULL && SYS(WaitForSingleObject)(the_splash.application_process, 0) == WAIT_OBJECT_0) {
        return true;
    }
    return application_window_shown(splash);
}

static LRESULT CALLBACK splash_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_TIMER:
        if (splash_done(window)) {
            user_destroy_window(window);
        }
        return 0;
    case WM_DESTROY:
        // What the application starts from now on gets no handle of a closed window.
        clear_environment_value(ENV_ONEFILE_SPLASH);
        user_post_quit_message(0);
        return 0;
    default:
        // WM_CLOSE, the application's way to close the splash, destroys the window here.
        return user_default_procedure(window, message, wparam, lparam);
    }
}

// The picture into the layered window at its place on the screen: a copy in a DIB
// section selected into a memory DC, which the system copies again and keeps.
static bool draw_splash(HWND window, POINT position, SIZE size)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy;  // negative: rows top first, as stored
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC memory = gdi_create_compatible_dc(/* hdc */ NULL);
    if (memory == NULL) {
        return false;
    }
    bool drawn = false;
    void *bits = NULL;
    HBITMAP bitmap = gdi_create_dib_section(memory, &info, &bits);
    if (bitmap != NULL) {
        memcpy(bits, image_splash_pixels(), (size_t)size.cx * (size_t)size.cy * 4);
        HGDIOBJ previous = gdi_select_object(memory, bitmap);
        POINT origin = {0, 0};
        BLENDFUNCTION blend = {AC_SRC_OVER, /* BlendFlags */ 0, /* SourceConstantAlpha */ 255, AC_SRC_ALPHA};
        drawn = user_update_layered_window(window,
                                           /* hdcDst: the screen's */ NULL,
                                           &position,
                                           &size,
                                           memory,
                                           &origin,
                                           /* crKey */ 0,
                                           &blend,
                                           ULW_ALPHA) != FALSE;
        gdi_select_object(memory, previous);
        gdi_delete_object(bitmap);
    }
    gdi_delete_dc(memory);
    return drawn;
}

// Where the picture goes: centred on the work area of the monitor under the cursor (the
// primary one when the cursor cannot be had), its top left corner kept on that area.
static POINT splash_position(SIZE size)
{
    POINT cursor = {0, 0};
    user_cursor_position(&cursor);
    RECT area = {0, 0, size.cx, size.cy};
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    HMONITOR under_cursor = user_monitor_from_point(cursor, MONITOR_DEFAULTTOPRIMARY);
    if (under_cursor != NULL && user_monitor_info(under_cursor, &monitor)) {
        area = monitor.rcWork;
    }
    POINT position = {area.left + (area.right - area.left - size.cx) / 2,
                      area.top + (area.bottom - area.top - size.cy) / 2};
    if (position.x < area.left) {
        position.x = area.left;
    }
    if (position.y < area.top) {
        position.y = area.top;
    }
    return position;
}

static HWND show_splash_window(void)
{
    HINSTANCE instance = SYS(GetModuleHandleW)(NULL);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = splash_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = SPLASH_WINDOW_CLASS;
    if (user_register_class(&window_class) == 0) {
        return NULL;
    }
    SIZE size = {(LONG)image_splash_width(), (LONG)image_splash_height()};
    POINT position = splash_position(size);
    // Never activated, so the application's first window gets the foreground as it would
    // without a splash; a tool window, so no taskbar button.
    HWND window = user_create_window(/* dwExStyle */ WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                     SPLASH_WINDOW_CLASS,
                                     /* lpWindowName */ image_product_name(),
                                     /* dwStyle */ WS_POPUP,
                                     position.x,
                                     position.y,
                                     size.cx,
                                     size.cy,
                                     /* hWndParent */ NULL,
                                     /* hMenu */ NULL,
                                     instance,
                                     /* lpParam */ NULL);
    if (window == NULL) {
        return NULL;
    }
    if (!draw_splash(window, position, size)) {
        user_destroy_window(window);
        return NULL;
    }
    user_show_window(window, SW_SHOWNOACTIVATE);
    return window;
}

// The window's handle in decimal, as the application reads it.
static void publish_splash_window(HWND window)
{
    wchar_t text[HANDLE_TEXT_CAPACITY];
    wchar_t *digit = text + HANDLE_TEXT_CAPACITY - 1;
    *digit = L'\0';
    uint64_t value = (uint64_t)(uintptr_t)window;
    do {
        *--digit = (wchar_t)(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    set_environment_value(ENV_ONEFILE_SPLASH, digit);
}

static DWORD WINAPI splash_main(LPVOID parameter)
{
    (void)parameter;
    HWND window = show_splash_window();
    if (window == NULL) {
        return 0;
    }
    if (user_set_timer(window, SPLASH_TIMER_ID, SPLASH_POLL_MILLISECONDS) == 0) {
        user_destroy_window(window);
        return 0;
    }
    // API oddity: the environment is the process's, under the system's lock, so this
    // thread may set it while the main thread starts the application: a child started
    // before this line does not get it, one started after does, and an application in
    // this process reads it (GetEnvironmentVariableW) from here on.
    publish_splash_window(window);
    MSG message;
    while (user_get_message(&message, /* hWnd */ NULL, 0, 0) > 0) {
        user_dispatch_message(&message);
    }
    return 0;
}

// Starts the thread once, when the build has a splash.
static void begin_splash_thread(void)
{
    if (the_splash.started || image_splash_pixels() == NULL || image_splash_width() == 0 || image_splash_height() == 0) {
        return;
    }
    HANDLE thread = SYS(CreateThread)(/* lpThreadAttributes */ NULL, /* dwStackSize */ 0, splash_main,
                                 /* lpParameter */ NULL, /* dwCreationFlags */ 0, /* lpThreadId */ NULL);
    if (thread == NULL) {
        return;
    }
    the_splash.started = true;
    SYS(CloseHandle)(thread);
}

void start_splash(enum splash_moment moment)
{
    // A cached build that gives way to temporary mode comes here twice; the variable
    // goes only the first time, before the thread can set it.
    if (!the_splash.considered) {
        the_splash.considered = true;
        clear_environment_value(ENV_ONEFILE_SPLASH);
    }
    if (moment == SPLASH_AT_ONCE) {
        begin_splash_thread();
    }
}

void show_splash(void)
{
    if (the_splash.considered) {
        begin_splash_thread();
    }
}

void splash_follow_application(HANDLE process, DWORD process_id)
{
    show_splash();
    if (!the_splash.started || InterlockedCompareExchange(&the_splash.application_known, 0, 0) != 0) {
        return;
    }
    HANDLE copy = NULL;
    if (process != NULL &&
        !SYS(DuplicateHandle)(GetCurrentProcess(), process, GetCurrentProcess(), &copy, SYNCHRONIZE,
                         /* bInheritHandle */ FALSE, /* dwOptions */ 0)) {
        copy = NULL;
    }
    the_splash.application_process = copy;
    the_splash.application_process_id = process_id;
    the_splash.application_started_at = SYS(GetTickCount64)();
    InterlockedExchange(&the_splash.application_known, 1);
}
