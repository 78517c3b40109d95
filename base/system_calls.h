// The system functions the launcher looks up at run time, in one table that tests can
// override: the three shell functions, GetFinalPathNameByHandleW and Wine's host query.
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

// SHGetFolderPathW, or E_FAIL with path untouched when it cannot be had.
HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// GetFinalPathNameByHandleW for file into buffer (capacity units), flags 0. Its result:
// the length, the size needed when buffer is too small, or 0 when it fails or is missing.
DWORD get_final_path_by_handle(HANDLE file, wchar_t *buffer, DWORD capacity);

// The host system's name under Wine ("Linux", "Darwin", "FreeBSD", ...), from ntdll's
// wine_get_host_version; NULL where that is missing (not Wine, or a Wine without it).
const char *wine_host_system_name(void);
