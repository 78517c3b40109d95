// The run-time looked-up system functions and their override table.
#include "base/system_calls.h"

#include <shlobj.h>
#include <string.h>

#include "base/user_folder.h"

typedef LPWSTR *(WINAPI *command_line_to_argv_function)(LPCWSTR, int *);
typedef int(WINAPI *file_operation_function)(LPSHFILEOPSTRUCTW);
typedef HRESULT(WINAPI *get_folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);
typedef DWORD(WINAPI *final_path_function)(HANDLE, LPWSTR, DWORD, DWORD);
typedef void(CDECL *host_version_function)(const char **, const char **);
typedef const char *(CDECL *wine_version_function)(void);
typedef char *(CDECL *unix_file_name_function)(LPCWSTR);
typedef ATOM(WINAPI *register_class_function)(const WNDCLASSEXW *);
typedef HWND(WINAPI *create_window_function)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                                             HINSTANCE, LPVOID);
typedef LRESULT(WINAPI *default_procedure_function)(HWND, UINT, WPARAM, LPARAM);
typedef BOOL(WINAPI *get_message_function)(LPMSG, HWND, UINT, UINT);
typedef LRESULT(WINAPI *dispatch_message_function)(const MSG *);
typedef BOOL(WINAPI *block_reason_create_function)(HWND, LPCWSTR);
typedef BOOL(WINAPI *block_reason_destroy_function)(HWND);
typedef BOOL(WINAPI *profile_directory_function)(HANDLE, LPWSTR, LPDWORD);
typedef BOOL(WINAPI *update_layered_function)(HWND, HDC, POINT *, SIZE *, HDC, POINT *, COLORREF, BLENDFUNCTION *,
                                              DWORD);
typedef BOOL(WINAPI *show_window_function)(HWND, int);
typedef BOOL(WINAPI *destroy_window_function)(HWND);
typedef void(WINAPI *post_quit_function)(int);
typedef UINT_PTR(WINAPI *set_timer_function)(HWND, UINT_PTR, UINT, TIMERPROC);
typedef BOOL(WINAPI *enum_windows_function)(WNDENUMPROC, LPARAM);
typedef DWORD(WINAPI *window_process_function)(HWND, LPDWORD);
typedef BOOL(WINAPI *window_visible_function)(HWND);
typedef BOOL(WINAPI *cursor_position_function)(LPPOINT);
typedef HMONITOR(WINAPI *monitor_from_point_function)(POINT, DWORD);
typedef BOOL(WINAPI *monitor_info_function)(HMONITOR, LPMONITORINFO);
typedef HDC(WINAPI *compatible_dc_function)(HDC);
typedef HBITMAP(WINAPI *dib_section_function)(HDC, const BITMAPINFO *, UINT, void **, HANDLE, DWORD);
typedef HGDIOBJ(WINAPI *select_object_function)(HDC, HGDIOBJ);
typedef BOOL(WINAPI *delete_object_function)(HGDIOBJ);
typedef BOOL(WINAPI *delete_dc_function)(HDC);
typedef int(WINAPI *message_box_function)(HWND, LPCWSTR, LPCWSTR, UINT);

enum system_call_id {
    CALL_COMMAND_LINE_TO_ARGV,
    CALL_FILE_OPERATION,
    CALL_GET_FOLDER_PATH,
    CALL_FINAL_PATH_BY_HANDLE,
    CALL_WINE_HOST_VERSION,
    CALL_WINE_VERSION,
    CALL_UNIX_FILE_NAME,
    CALL_REGISTER_CLASS,
    CALL_CREATE_WINDOW,
    CALL_DEFAULT_PROCEDURE,
    CALL_GET_MESSAGE,
    CALL_DISPATCH_MESSAGE,
    CALL_BLOCK_REASON_CREATE,
    CALL_BLOCK_REASON_DESTROY,
    CALL_USER_PROFILE_DIRECTORY,
    CALL_UPDATE_LAYERED_WINDOW,
    CALL_SHOW_WINDOW,
    CALL_DESTROY_WINDOW,
    CALL_POST_QUIT_MESSAGE,
    CALL_SET_TIMER,
    CALL_ENUM_WINDOWS,
    CALL_WINDOW_PROCESS,
    CALL_WINDOW_VISIBLE,
    CALL_CURSOR_POSITION,
    CALL_MONITOR_FROM_POINT,
    CALL_MONITOR_INFO,
    CALL_COMPATIBLE_DC,
    CALL_DIB_SECTION,
    CALL_SELECT_OBJECT,
    CALL_DELETE_OBJECT,
    CALL_DELETE_DC,
    CALL_MESSAGE_BOX,
    CALL_COUNT
};

enum system_module { IN_KERNEL, IN_SHELL, IN_NTDLL, IN_USER, IN_USERENV, IN_GDI };

struct system_call {
    enum system_module module;
    const char *name;
    // Set by a test; read on every call.
    void *volatile replacement;
};

static struct system_call system_calls[CALL_COUNT] = {
    {IN_SHELL, "CommandLineToArgvW", NULL},
    {IN_SHELL, "SHFileOperationW", NULL},
    {IN_SHELL, "SHGetFolderPathW", NULL},
    {IN_KERNEL, "GetFinalPathNameByHandleW", NULL},
    {IN_NTDLL, "wine_get_host_version", NULL},
    {IN_NTDLL, "wine_get_version", NULL},
    {IN_KERNEL, "wine_get_unix_file_name", NULL},
    {IN_USER, "RegisterClassExW", NULL},
    {IN_USER, "CreateWindowExW", NULL},
    {IN_USER, "DefWindowProcW", NULL},
    {IN_USER, "GetMessageW", NULL},
    {IN_USER, "DispatchMessageW", NULL},
    {IN_USER, "ShutdownBlockReasonCreate", NULL},
    {IN_USER, "ShutdownBlockReasonDestroy", NULL},
    {IN_USERENV, "GetUserProfileDirectoryW", NULL},
    {IN_USER, "UpdateLayeredWindow", NULL},
    {IN_USER, "ShowWindow", NULL},
    {IN_USER, "DestroyWindow", NULL},
    {IN_USER, "PostQuitMessage", NULL},
    {IN_USER, "SetTimer", NULL},
    {IN_USER, "EnumWindows", NULL},
    {IN_USER, "GetWindowThreadProcessId", NULL},
    {IN_USER, "IsWindowVisible", NULL},
    {IN_USER, "GetCursorPos", NULL},
    {IN_USER, "MonitorFromPoint", NULL},
    {IN_USER, "GetMonitorInfoW", NULL},
    {IN_GDI, "CreateCompatibleDC", NULL},
    {IN_GDI, "CreateDIBSection", NULL},
    {IN_GDI, "SelectObject", NULL},
    {IN_GDI, "DeleteObject", NULL},
    {IN_GDI, "DeleteDC", NULL},
    {IN_USER, "MessageBoxW", NULL},
};

// A system DLL loaded from the system directory on first use, once, whichever thread
// asks first (the main flow, the console handler's, the session watch's, the sweep's).
struct loaded_module {
    INIT_ONCE once;
    const wchar_t *name;
    HMODULE module;
};

static struct loaded_module shell_module = {INIT_ONCE_STATIC_INIT, L"shell32.dll", NULL};
static struct loaded_module user_module = {INIT_ONCE_STATIC_INIT, L"user32.dll", NULL};
static struct loaded_module userenv_module = {INIT_ONCE_STATIC_INIT, L"userenv.dll", NULL};
static struct loaded_module gdi_module = {INIT_ONCE_STATIC_INIT, L"gdi32.dll", NULL};

static BOOL CALLBACK load_module(PINIT_ONCE once, PVOID parameter, PVOID *context)
{
    (void)once;
    (void)context;
    struct loaded_module *wanted = (struct loaded_module *)parameter;
    wanted->module = LoadLibraryExW(wanted->name, /* hFile */ NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return TRUE;
}

static HMODULE loaded(struct loaded_module *wanted)
{
    InitOnceExecuteOnce(&wanted->once, load_module, /* Parameter */ wanted, /* Context */ NULL);
    return wanted->module;
}

static void *system_function(enum system_call_id id)
{
    HMODULE module = NULL;
    switch (system_calls[id].module) {
    case IN_SHELL:
        module = loaded(&shell_module);
        break;
    case IN_KERNEL:
        module = GetModuleHandleA("kernel32.dll");
        break;
    case IN_NTDLL:
        module = GetModuleHandleA("ntdll.dll");
        break;
    case IN_USER:
        module = loaded(&user_module);
        break;
    case IN_USERENV:
        module = loaded(&userenv_module);
        break;
    case IN_GDI:
        module = loaded(&gdi_module);
        break;
    }
    return module != NULL ? (void *)GetProcAddress(module, system_calls[id].name) : NULL;
}

static void *current_function(enum system_call_id id)
{
    void *replacement = system_calls[id].replacement;
    return replacement != NULL ? replacement : system_function(id);
}

void *override_system_call(const char *name, void *replacement)
{
    for (int i = 0; i < CALL_COUNT; i++) {
        if (strcmp(system_calls[i].name, name) == 0) {
            system_calls[i].replacement = replacement;
            return system_function((enum system_call_id)i);
        }
    }
    return NULL;
}

LPWSTR *shell_command_line_to_argv(LPCWSTR command_line, int *count)
{
    command_line_to_argv_function function =
        (command_line_to_argv_function)current_function(CALL_COMMAND_LINE_TO_ARGV);
    return function != NULL ? function(command_line, count) : NULL;
}

int shell_file_operation(LPSHFILEOPSTRUCTW request)
{
    file_operation_function function = (file_operation_function)current_function(CALL_FILE_OPERATION);
    return function != NULL ? function(request) : ERROR_DLL_NOT_FOUND;
}

HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    // The lookup as the launcher makes it, for the system's own function: the plain
    // cases are read without loading the shell. A replacement answers every call.
    if (system_calls[CALL_GET_FOLDER_PATH].replacement == NULL && owner == NULL && token == NULL &&
        flags == SHGFP_TYPE_CURRENT) {
        wchar_t found[MAX_PATH];
        if (user_folder_without_shell(folder, found)) {
            wmemcpy(path, found, wcslen(found) + 1);
            return S_OK;
        }
    }
    get_folder_path_function function = (get_folder_path_function)current_function(CALL_GET_FOLDER_PATH);
    return function != NULL ? function(owner, folder, token, flags, path) : E_FAIL;
}

DWORD get_final_path_by_handle(HANDLE file, wchar_t *buffer, DWORD capacity)
{
    final_path_function function = (final_path_function)current_function(CALL_FINAL_PATH_BY_HANDLE);
    if (function == NULL) {
        return 0;
    }
    return function(file, buffer, capacity, /* dwFlags FILE_NAME_NORMALIZED | VOLUME_NAME_DOS */ 0);
}

BOOL user_profile_directory(HANDLE token, LPWSTR path, LPDWORD units)
{
    profile_directory_function function = (profile_directory_function)current_function(CALL_USER_PROFILE_DIRECTORY);
    return function != NULL ? function(token, path, units) : FALSE;
}

const char *wine_host_system_name(void)
{
    host_version_function function = (host_version_function)current_function(CALL_WINE_HOST_VERSION);
    if (function == NULL) {
        return NULL;
    }
    const char *system_name = NULL;
    const char *release = NULL;
    function(&system_name, &release);
    return system_name;
}

const char *wine_version(void)
{
    wine_version_function function = (wine_version_function)current_function(CALL_WINE_VERSION);
    return function != NULL ? function() : NULL;
}

char *wine_unix_file_name(const wchar_t *path)
{
    unix_file_name_function function = (unix_file_name_function)current_function(CALL_UNIX_FILE_NAME);
    return function != NULL ? function(path) : NULL;
}

ATOM user_register_class(const WNDCLASSEXW *window_class)
{
    register_class_function function = (register_class_function)current_function(CALL_REGISTER_CLASS);
    return function != NULL ? function(window_class) : 0;
}

HWND user_create_window(DWORD extended_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    create_window_function function = (create_window_function)current_function(CALL_CREATE_WINDOW);
    if (function == NULL) {
        return NULL;
    }
    return function(extended_style, class_name, window_name, style, x, y, width, height, parent, menu, instance,
                    parameter);
}

LRESULT user_default_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    default_procedure_function function = (default_procedure_function)current_function(CALL_DEFAULT_PROCEDURE);
    return function != NULL ? function(window, message, wparam, lparam) : 0;
}

BOOL user_get_message(LPMSG message, HWND window, UINT first, UINT last)
{
    get_message_function function = (get_message_function)current_function(CALL_GET_MESSAGE);
    return function != NULL ? function(message, window, first, last) : -1;
}

LRESULT user_dispatch_message(const MSG *message)
{
    dispatch_message_function function = (dispatch_message_function)current_function(CALL_DISPATCH_MESSAGE);
    return function != NULL ? function(message) : 0;
}

bool user_block_shutdown(HWND window, LPCWSTR reason)
{
    block_reason_create_function function = (block_reason_create_function)current_function(CALL_BLOCK_REASON_CREATE);
    return function != NULL && function(window, reason);
}

void user_unblock_shutdown(HWND window)
{
    block_reason_destroy_function function =
        (block_reason_destroy_function)current_function(CALL_BLOCK_REASON_DESTROY);
    if (function != NULL) {
        function(window);
    }
}

BOOL user_update_layered_window(HWND window, HDC screen, POINT *position, SIZE *size, HDC source, POINT *source_position,
                                COLORREF key, BLENDFUNCTION *blend, DWORD flags)
{
    update_layered_function function = (update_layered_function)current_function(CALL_UPDATE_LAYERED_WINDOW);
    return function != NULL && function(window, screen, position, size, source, source_position, key, blend, flags);
}

int user_message_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    message_box_function function = (message_box_function)current_function(CALL_MESSAGE_BOX);
    return function != NULL ? function(owner, text, caption, type) : 0;
}

BOOL user_show_window(HWND window, int command)
{
    show_window_function function = (show_window_function)current_function(CALL_SHOW_WINDOW);
    return function != NULL && function(window, command);
}

BOOL user_destroy_window(HWND window)
{
    destroy_window_function function = (destroy_window_function)current_function(CALL_DESTROY_WINDOW);
    return function != NULL && function(window);
}

void user_post_quit_message(int exit_code)
{
    post_quit_function function = (post_quit_function)current_function(CALL_POST_QUIT_MESSAGE);
    if (function != NULL) {
        function(exit_code);
    }
}

UINT_PTR user_set_timer(HWND window, UINT_PTR id, UINT milliseconds)
{
    set_timer_function function = (set_timer_function)current_function(CALL_SET_TIMER);
    return function != NULL ? function(window, id, milliseconds, /* lpTimerFunc */ NULL) : 0;
}

BOOL user_enum_windows(WNDENUMPROC callback, LPARAM parameter)
{
    enum_windows_function function = (enum_windows_function)current_function(CALL_ENUM_WINDOWS);
    return function != NULL && function(callback, parameter);
}

DWORD user_window_process_id(HWND window)
{
    window_process_function function = (window_process_function)current_function(CALL_WINDOW_PROCESS);
    DWORD process_id = 0;
    if (function == NULL || function(window, &process_id) == 0) {
        return 0;
    }
    return process_id;
}

BOOL user_window_visible(HWND window)
{
    window_visible_function function = (window_visible_function)current_function(CALL_WINDOW_VISIBLE);
    return function != NULL && function(window);
}

BOOL user_cursor_position(POINT *position)
{
    cursor_position_function function = (cursor_position_function)current_function(CALL_CURSOR_POSITION);
    return function != NULL && function(position);
}

HMONITOR user_monitor_from_point(POINT point, DWORD flags)
{
    monitor_from_point_function function = (monitor_from_point_function)current_function(CALL_MONITOR_FROM_POINT);
    return function != NULL ? function(point, flags) : NULL;
}

BOOL user_monitor_info(HMONITOR monitor, MONITORINFO *info)
{
    monitor_info_function function = (monitor_info_function)current_function(CALL_MONITOR_INFO);
    return function != NULL && function(monitor, info);
}

HDC gdi_create_compatible_dc(HDC dc)
{
    compatible_dc_function function = (compatible_dc_function)current_function(CALL_COMPATIBLE_DC);
    return function != NULL ? function(dc) : NULL;
}

HBITMAP gdi_create_dib_section(HDC dc, const BITMAPINFO *info, void **bits)
{
    dib_section_function function = (dib_section_function)current_function(CALL_DIB_SECTION);
    if (function == NULL) {
        return NULL;
    }
    return function(dc, info, DIB_RGB_COLORS, bits, /* hSection */ NULL, /* offset */ 0);
}

HGDIOBJ gdi_select_object(HDC dc, HGDIOBJ object)
{
    select_object_function function = (select_object_function)current_function(CALL_SELECT_OBJECT);
    return function != NULL ? function(dc, object) : NULL;
}

void gdi_delete_object(HGDIOBJ object)
{
    delete_object_function function = (delete_object_function)current_function(CALL_DELETE_OBJECT);
    if (function != NULL) {
        function(object);
    }
}

void gdi_delete_dc(HDC dc)
{
    delete_dc_function function = (delete_dc_function)current_function(CALL_DELETE_DC);
    if (function != NULL) {
        function(dc);
    }
}

void preload_shell(void)
{
    loaded(&shell_module);
}
