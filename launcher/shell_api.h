// The three shell functions the parent uses, looked up in shell32 when first called.
#pragma once

#include <windows.h>
#include <shellapi.h>

// Importing shell32 would make every instance initialise user32 at start (about 40 ms
// per process under Wine, measured), the child in library mode too, which never calls
// the shell. So shell32 is loaded from the system directory on first use, and each call
// looks its function up again (cheap, and it lets tests serve their own).

// CommandLineToArgvW, or NULL (no array) when shell32 or the function cannot be had.
LPWSTR *shell_command_line_to_argv(LPCWSTR command_line, int *count);

// SHFileOperationW, or ERROR_DLL_NOT_FOUND with nothing done when it cannot be had.
int shell_file_operation(LPSHFILEOPSTRUCTW request);

// SHGetFolderPathW, or E_FAIL with path untouched when it cannot be had.
HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
