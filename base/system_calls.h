// The launcher's one seam to the system: every system call goes through a row of one
// table (base/system_call_list.h), which a test overrides by the call's name. A row of
// an imported call holds the loader's address; a looked-up row is resolved at its first
// use, once. The wrappers below add what the launcher does when a looked-up function is
// missing.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <userenv.h>
#else
#include <windows.h>
#endif
#include <stdlib.h>

#include "base/system_call_list.h"

// Importing shell32 would make every instance initialise user32 at start (about 40 ms
// per process under Wine, measured), the child in library mode too, which never calls
// the shell. So shell32, user32, gdi32 and userenv are loaded from the system directory
// on first use. GetFinalPathNameByHandleW is looked up so that the launcher still loads
// where kernel32 lacks it.

#ifdef _WIN32

#define SYSTEM_CALL_ID(name) SYSTEM_CALL_ID_##name,
#define SYSTEM_CALL_ID_LOOKED_UP(module, name, type) SYSTEM_CALL_ID_##name,
enum system_call_id { SYSTEM_CALLS(SYSTEM_CALL_ID, SYSTEM_CALL_ID_LOOKED_UP) SYSTEM_CALL_COUNT };
#undef SYSTEM_CALL_ID
#undef SYSTEM_CALL_ID_LOOKED_UP

enum system_module { IMPORTED_BY_LOADER, IN_KERNEL, IN_NTDLL, IN_SHELL, IN_USER, IN_USERENV, IN_GDI };

struct system_call_row {
    const char *name;
    enum system_module module;
    // Set by a test; read on every call.
    void *volatile replacement;
    // A looked-up row's function (NULL where the system lacks it) once resolved is set.
    void *volatile function;
    volatile LONG resolved;
};

extern struct system_call_row system_call_rows[SYSTEM_CALL_COUNT];

// A looked-up row's replacement, or its function (resolved at the first call, once);
// NULL where the system lacks it.
void *system_call_looked_up(enum system_call_id id);

#define SYSTEM_CALL_TYPE(name) typedef decltype(&::name) system_call_type_##name;
#define SYSTEM_CALL_TYPE_LOOKED_UP(module, name, type) typedef type system_call_type_##name;
SYSTEM_CALLS(SYSTEM_CALL_TYPE, SYSTEM_CALL_TYPE_LOOKED_UP)
#undef SYSTEM_CALL_TYPE
#undef SYSTEM_CALL_TYPE_LOOKED_UP

#define SYSTEM_CALL_FUNCTION(name)                                                                                     \
    static inline system_call_type_##name system_call_##name(void)                                                     \
    {                                                                                                                  \
        void *replacement = system_call_rows[SYSTEM_CALL_ID_##name].replacement;                                       \
        return replacement != NULL ? (system_call_type_##name)replacement : &::name;                                   \
    }
#define SYSTEM_CALL_FUNCTION_LOOKED_UP(module, name, type)                                                             \
    static inline type system_call_##name(void) { return (type)system_call_looked_up(SYSTEM_CALL_ID_##name); }
SYSTEM_CALLS(SYSTEM_CALL_FUNCTION, SYSTEM_CALL_FUNCTION_LOOKED_UP)
#undef SYSTEM_CALL_FUNCTION
#undef SYSTEM_CALL_FUNCTION_LOOKED_UP

// Replaces the row called name (the call's own name, e.g. "CreateFileW") by replacement
// for every later call; NULL restores the system's own. Returns the row's function until
// now (the previous replacement, else the system's own), or NULL when name is no row or
// the system lacks the function.
void *override_system_call(const char *name, void *replacement);

// Every looked-up row is resolved again at its next use: for a test that changes what
// the lookup finds (a GetProcAddress of its own).
void forget_looked_up_system_calls(void);

#else

// The host: each row is the host's stand-in of the same name (fuzz/shim).
#define SYSTEM_CALL_FUNCTION(name)                                                                                     \
    static inline decltype(&::name) system_call_##name(void) { return &::name; }
HOST_SYSTEM_CALLS(SYSTEM_CALL_FUNCTION)
#undef SYSTEM_CALL_FUNCTION

#endif

// The call of a row: SYS(CreateFileW)(path, ...).
#define SYS(name) (system_call_##name())

#ifdef _WIN32

// CommandLineToArgvW, or NULL (no array) when shell32 or the function cannot be had.
LPWSTR *shell_command_line_to_argv(LPCWSTR command_line, int *count);

// SHFileOperationW, or ERROR_DLL_NOT_FOUND with nothing done when it cannot be had.
int shell_file_operation(LPSHFILEOPSTRUCTW request);

// SHGetFolderPathW, or E_FAIL with path untouched when it cannot be had. Asked as the
// launcher asks (no window, no token, SHGFP_TYPE_CURRENT) with the system's own function
// in place, the profile and local application-data folders are answered without loading
// the shell where the system keeps them plainly (user_folder_without_shell).
HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// GetFinalPathNameByHandleW for file into buffer (capacity units), flags 0. Its result:
// the length, the size needed when buffer is too small, or 0 when it fails or is missing.
DWORD get_final_path_by_handle(HANDLE file, wchar_t *buffer, DWORD capacity);

// GetUserProfileDirectoryW from userenv, or FALSE when it cannot be had.
BOOL user_profile_directory(HANDLE token, LPWSTR path, LPDWORD units);

// The host system's name under Wine ("Linux", "Darwin", "FreeBSD", ...), from ntdll's
// wine_get_host_version; NULL where that is missing (not Wine, or a Wine without it).
const char *wine_host_system_name(void);

// Wine's version text from ntdll's wine_get_version; NULL where that is missing (not
// Wine).
const char *wine_version(void);

// Wine's Unix name of path from kernel32's wine_get_unix_file_name (free it with
// HeapFree on the process heap); NULL when Wine offers none.
char *wine_unix_file_name(const wchar_t *path);

// user32, loaded from the system directory on first use: importing it would initialise
// it in every instance at start, the child's too. Each call fails as the function does
// when user32 or the function cannot be had: RegisterClassExW with 0, CreateWindowExW
// with NULL, DefWindowProcW and DispatchMessageW with 0, GetMessageW with -1.
ATOM user_register_class(const WNDCLASSEXW *window_class);
HWND user_create_window(DWORD extended_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
LRESULT user_default_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL user_get_message(LPMSG message, HWND window, UINT first, UINT last);
LRESULT user_dispatch_message(const MSG *message);

// ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy (Windows Vista and later);
// where they are missing nothing is shown, and the first answers false.
bool user_block_shutdown(HWND window, LPCWSTR reason);
void user_unblock_shutdown(HWND window);

// The splash window's user32 and gdi32 functions (gdi32 loaded like user32, on first
// use). Each fails as the function does when its DLL or the function cannot be had:
// FALSE, NULL or 0; user_window_process_id gives 0 for a window it cannot ask.
BOOL user_update_layered_window(HWND window, HDC screen, POINT *position, SIZE *size, HDC source, POINT *source_position,
                                COLORREF key, BLENDFUNCTION *blend, DWORD flags);
BOOL user_show_window(HWND window, int command);
// MessageBoxW; 0, as when it fails, where user32 or the function cannot be had.
int user_message_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
BOOL user_destroy_window(HWND window);
void user_post_quit_message(int exit_code);
// SetTimer with no timer procedure: WM_TIMER to window every milliseconds.
UINT_PTR user_set_timer(HWND window, UINT_PTR id, UINT milliseconds);
BOOL user_enum_windows(WNDENUMPROC callback, LPARAM parameter);
DWORD user_window_process_id(HWND window);
BOOL user_window_visible(HWND window);
BOOL user_cursor_position(POINT *position);
HMONITOR user_monitor_from_point(POINT point, DWORD flags);
BOOL user_monitor_info(HMONITOR monitor, MONITORINFO *info);
HDC gdi_create_compatible_dc(HDC dc);
// CreateDIBSection of DIB_RGB_COLORS pixels in memory of its own.
HBITMAP gdi_create_dib_section(HDC dc, const BITMAPINFO *info, void **bits);
HGDIOBJ gdi_select_object(HDC dc, HGDIOBJ object);
void gdi_delete_object(HGDIOBJ object);
void gdi_delete_dc(HDC dc);

// Loads shell32 now, on the calling thread, unless it is loaded already or being loaded.
void preload_shell(void);

#endif
