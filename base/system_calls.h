// The system functions the launcher looks up at run time, in one table that tests can
// override: the three shell functions, GetFinalPathNameByHandleW, the user32 functions
// of the session-end window, userenv's profile folder, the user32 and gdi32 functions of
// the splash window, and Wine's queries.
#pragma once

#include <windows.h>
#include <shellapi.h>

// Importing shell32 would make every instance initialise user32 at start (about 40 ms
// per process under Wine, measured), the child in library mode too, which never calls
// the shell. So shell32 is loaded from the system directory on first use.
// GetFinalPathNameByHandleW is looked up so that the launcher still loads where
// kernel32 lacks it. Every call goes through the table, so a test replaces one entry
// with override_system_call instead of patching import tables.

// Replaces the function called name (as exported, e.g. "SHFileOperationW") by
// replacement for every later call; NULL restores the system's own. Returns the
// system's own function, or NULL when name is not in the table or the system lacks it.
void *override_system_call(const char *name, void *replacement);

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
