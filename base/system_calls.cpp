// The system-call table: its rows, the looked-up rows' resolution, and the overrides.
#include "base/system_calls.h"

#include <string.h>

#include "base/user_folder.h"

// The process's one table of system calls, each row resolved once; a test overrides
// rows (override_system_call).
#define SYSTEM_CALL_ROW(name) {#name, IMPORTED_BY_LOADER, NULL, NULL, 0},
#define SYSTEM_CALL_ROW_LOOKED_UP(module, name, type) {#name, module, NULL, NULL, 0},
struct system_call_row system_call_rows[SYSTEM_CALL_COUNT] = {
    SYSTEM_CALLS(SYSTEM_CALL_ROW, SYSTEM_CALL_ROW_LOOKED_UP)};
#undef SYSTEM_CALL_ROW
#undef SYSTEM_CALL_ROW_LOOKED_UP

// A system DLL loaded from the system directory on first use, once, whichever thread
// asks first (the main flow, the console handler's, the session watch's, the sweep's).
struct loaded_module {
    // Guards module: it is written inside the one-time callback and read after InitOnceExecuteOnce
    // returns, so no thread sees it half set. Each DLL has its own, so loading one does not hold
    // up a thread that wants another.
    INIT_ONCE once;
    const wchar_t *name;
    // NULL until the load has run, and still NULL afterwards if it failed.
    HMODULE module;
};

// The process's, as the table is: a DLL once loaded stays for the process's life.
static struct {
    struct loaded_module shell, user, userenv, gdi;
} loaded_modules = {
    {INIT_ONCE_STATIC_INIT, L"shell32.dll", NULL},
    {INIT_ONCE_STATIC_INIT, L"user32.dll", NULL},
    {INIT_ONCE_STATIC_INIT, L"userenv.dll", NULL},
    {INIT_ONCE_STATIC_INIT, L"gdi32.dll", NULL},
};

static BOOL CALLBACK load_module(PINIT_ONCE once, PVOID parameter, PVOID *context)
{
    (void)once;
    (void)context;
    struct loaded_module *wanted = (struct loaded_module *)parameter;
    wanted->module = SYS(LoadLibraryExW)(wanted->name, /* hFile */ NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return TRUE;
}

// Runs load_module on the first call for this record and makes threads that arrive meanwhile wait
// for it. The handle is never freed here, so function addresses taken from it stay valid.
static HMODULE loaded(struct loaded_module *wanted)
{
    InitOnceExecuteOnce(&wanted->once, load_module, /* Parameter */ wanted, /* Context */ NULL);
    return wanted->module;
}

static void *look_up(enum system_call_id id)
{
    HMODULE module = NULL;
    switch (system_call_rows[id].module) {
    case IMPORTED_BY_LOADER:
        return NULL;
    case IN_SHELL:
        module = loaded(&loaded_modules.shell);
        break;
    case IN_KERNEL:
        module = SYS(GetModuleHandleA)("kernel32.dll");
        break;
    case IN_NTDLL:
        module = SYS(GetModuleHandleA)("ntdll.dll");
        break;
    case IN_USER:
        module = loaded(&loaded_modules.user);
        break;
    case IN_USERENV:
        module = loaded(&loaded_modules.userenv);
        break;
    case IN_GDI:
        module = loaded(&loaded_modules.gdi);
        break;
    }
    return module != NULL ? (void *)SYS(GetProcAddress)(module, system_call_rows[id].name) : NULL;
}

// The system's own function of a row, resolved once for a looked-up row; several threads
// may resolve it at once, and all find the same.
static void *own_function(enum system_call_id id)
{
    switch (id) {
#define SYSTEM_CALL_OWN(name)                                                                                          \
    case SYSTEM_CALL_ID_##name:                                                                                        \
        return (void *)&::name;
#define SYSTEM_CALL_OWN_LOOKED_UP(module, name, type)
        SYSTEM_CALLS(SYSTEM_CALL_OWN, SYSTEM_CALL_OWN_LOOKED_UP)
#undef SYSTEM_CALL_OWN
#undef SYSTEM_CALL_OWN_LOOKED_UP
    default:
        break;
    }
    struct system_call_row *row = &system_call_rows[id];
    if (InterlockedCompareExchange(&row->resolved, 0, 0) == 0) {
        row->function = look_up(id);
        InterlockedExchange(&row->resolved, 1);
    }
    return row->function;
}

void *system_call_looked_up(enum system_call_id id)
{
    void *replacement = system_call_rows[id].replacement;
    return replacement != NULL ? replacement : own_function(id);
}

void forget_looked_up_system_calls(void)
{
    for (int i = 0; i < SYSTEM_CALL_COUNT; i++) {
        InterlockedExchange(&system_call_rows[i].resolved, 0);
    }
}

void *override_system_call(const char *name, void *replacement)
{
    for (int i = 0; i < SYSTEM_CALL_COUNT; i++) {
        struct system_call_row *row = &system_call_rows[i];
        if (strcmp(row->name, name) == 0) {
            void *previous = row->replacement;
            row->replacement = replacement;
            return previous != NULL ? previous : own_function((enum system_call_id)i);
        }
    }
    return NULL;
}

LPWSTR *shell_command_line_to_argv(LPCWSTR command_line, int *count)
{
    system_call_type_CommandLineToArgvW function = SYS(CommandLineToArgvW);
    return function != NULL ? function(command_line, count) : NULL;
}

int shell_file_operation(LPSHFILEOPSTRUCTW request)
{
    system_call_type_SHFileOperationW function = SYS(SHFileOperationW);
    return function != NULL ? function(request) : ERROR_DLL_NOT_FOUND;
}

HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    // The lookup as the launcher makes it, for the system's own function: the plain
    // cases are read without loading the shell. A replacement answers every call.
    if (system_call_rows[SYSTEM_CALL_ID_SHGetFolderPathW].replacement == NULL && owner == NULL && token == NULL &&
        flags == SHGFP_TYPE_CURRENT) {
        wchar_t found[MAX_PATH];
        if (user_folder_without_shell(folder, found)) {
            wmemcpy(path, found, wcslen(found) + 1);
            return S_OK;
        }
    }
    system_call_type_SHGetFolderPathW function = SYS(SHGetFolderPathW);
    return function != NULL ? function(owner, folder, token, flags, path) : E_FAIL;
}

DWORD get_final_path_by_handle(HANDLE file, wchar_t *buffer, DWORD capacity)
{
    system_call_type_GetFinalPathNameByHandleW function = SYS(GetFinalPathNameByHandleW);
    if (function == NULL) {
        return 0;
    }
    return function(file, buffer, capacity, /* dwFlags FILE_NAME_NORMALIZED | VOLUME_NAME_DOS */ 0);
}

BOOL user_profile_directory(HANDLE token, LPWSTR path, LPDWORD units)
{
    system_call_type_GetUserProfileDirectoryW function = SYS(GetUserProfileDirectoryW);
    return function != NULL ? function(token, path, units) : FALSE;
}

const char *wine_host_system_name(void)
{
    system_call_type_wine_get_host_version function = SYS(wine_get_host_version);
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
    system_call_type_wine_get_version function = SYS(wine_get_version);
    return function != NULL ? function() : NULL;
}

char *wine_unix_file_name(const wchar_t *path)
{
    system_call_type_wine_get_unix_file_name function = SYS(wine_get_unix_file_name);
    return function != NULL ? function(path) : NULL;
}

ATOM user_register_class(const WNDCLASSEXW *window_class)
{
    system_call_type_RegisterClassExW function = SYS(RegisterClassExW);
    return function != NULL ? function(window_class) : 0;
}

HWND user_create_window(DWORD extended_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    system_call_type_CreateWindowExW function = SYS(CreateWindowExW);
    if (function == NULL) {
        return NULL;
    }
    return function(extended_style, class_name, window_name, style, x, y, width, height, parent, menu, instance,
                    parameter);
}

LRESULT user_default_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    system_call_type_DefWindowProcW function = SYS(DefWindowProcW);
    return function != NULL ? function(window, message, wparam, lparam) : 0;
}

BOOL user_get_message(LPMSG message, HWND window, UINT first, UINT last)
{
    system_call_type_GetMessageW function = SYS(GetMessageW);
    return function != NULL ? function(message, window, first, last) : -1;
}

LRESULT user_dispatch_message(const MSG *message)
{
    system_call_type_DispatchMessageW function = SYS(DispatchMessageW);
    return function != NULL ? function(message) : 0;
}

bool user_block_shutdown(HWND window, LPCWSTR reason)
{
    system_call_type_ShutdownBlockReasonCreate function = SYS(ShutdownBlockReasonCreate);
    return function != NULL && function(window, reason);
}

void user_unblock_shutdown(HWND window)
{
    system_call_type_ShutdownBlockReasonDestroy function = SYS(ShutdownBlockReasonDestroy);
    if (function != NULL) {
        function(window);
    }
}

BOOL user_update_layered_window(HWND window, HDC screen, POINT *position, SIZE *size, HDC source, POINT *source_position,
                                COLORREF key, BLENDFUNCTION *blend, DWORD flags)
{
    system_call_type_UpdateLayeredWindow function = SYS(UpdateLayeredWindow);
    return function != NULL && function(window, screen, position, size, source, source_position, key, blend, flags);
}

int user_message_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    system_call_type_MessageBoxW function = SYS(MessageBoxW);
    return function != NULL ? function(owner, text, caption, type) : 0;
}

BOOL user_show_window(HWND window, int command)
{
    system_call_type_ShowWindow function = SYS(ShowWindow);
    return function != NULL && function(window, command);
}

BOOL user_destroy_window(HWND window)
{
    system_call_type_DestroyWindow function = SYS(DestroyWindow);
    return function != NULL && function(window);
}

void user_post_quit_message(int exit_code)
{
    system_call_type_PostQuitMessage function = SYS(PostQuitMessage);
    if (function != NULL) {
        function(exit_code);
    }
}

UINT_PTR user_set_timer(HWND window, UINT_PTR id, UINT milliseconds)
{
    system_call_type_SetTimer function = SYS(SetTimer);
    return function != NULL ? function(window, id, milliseconds, /* lpTimerFunc */ NULL) : 0;
}

BOOL user_enum_windows(WNDENUMPROC callback, LPARAM parameter)
{
    system_call_type_EnumWindows function = SYS(EnumWindows);
    return function != NULL && function(callback, parameter);
}

DWORD user_window_process_id(HWND window)
{
    system_call_type_GetWindowThreadProcessId function = SYS(GetWindowThreadProcessId);
    DWORD process_id = 0;
    if (function == NULL || function(window, &process_id) == 0) {
        return 0;
    }
    return process_id;
}

BOOL user_window_visible(HWND window)
{
    system_call_type_IsWindowVisible function = SYS(IsWindowVisible);
    return function != NULL && function(window);
}

BOOL user_cursor_position(POINT *position)
{
    system_call_type_GetCursorPos function = SYS(GetCursorPos);
    return function != NULL && function(position);
}

HMONITOR user_monitor_from_point(POINT point, DWORD flags)
{
    system_call_type_MonitorFromPoint function = SYS(MonitorFromPoint);
    return function != NULL ? function(point, flags) : NULL;
}

BOOL user_monitor_info(HMONITOR monitor, MONITORINFO *info)
{
    system_call_type_GetMonitorInfoW function = SYS(GetMonitorInfoW);
    return function != NULL && function(monitor, info);
}

HDC gdi_create_compatible_dc(HDC dc)
{
    system_call_type_CreateCompatibleDC function = SYS(CreateCompatibleDC);
    return function != NULL ? function(dc) : NULL;
}

HBITMAP gdi_create_dib_section(HDC dc, const BITMAPINFO *info, void **bits)
{
    system_call_type_CreateDIBSection function = SYS(CreateDIBSection);
    if (function == NULL) {
        return NULL;
    }
    return function(dc, info, DIB_RGB_COLORS, bits, /* hSection */ NULL, /* offset */ 0);
}

HGDIOBJ gdi_select_object(HDC dc, HGDIOBJ object)
{
    system_call_type_SelectObject function = SYS(SelectObject);
    return function != NULL ? function(dc, object) : NULL;
}

void gdi_delete_object(HGDIOBJ object)
{
    system_call_type_DeleteObject function = SYS(DeleteObject);
    if (function != NULL) {
        function(object);
    }
}

void gdi_delete_dc(HDC dc)
{
    system_call_type_DeleteDC function = SYS(DeleteDC);
    if (function != NULL) {
        function(dc);
    }
}

void preload_shell(void)
{
    loaded(&loaded_modules.shell);
}
