// Shell functions looked up at run time, so only a process that calls them loads shell32.
#include "launcher/shell_api.h"

// Each wrapper asks shell_function for an address by export name, casts it to the matching pointer
// type and calls it, or returns its own failure value when there is no address. shell_function
// first runs load_shell through the one-time guard, so the wrappers share one module handle, which
// stays loaded.
typedef LPWSTR *(WINAPI *command_line_to_argv_function)(LPCWSTR, int *);
typedef int(WINAPI *file_operation_function)(LPSHFILEOPSTRUCTW);
typedef HRESULT(WINAPI *get_folder_path_function)(HWND, int, HANDLE, DWORD, LPWSTR);

// The main flow and the console handler's thread may both ask first.
static INIT_ONCE shell_load_once = INIT_ONCE_STATIC_INIT;
static HMODULE shell_module;

static BOOL CALLBACK load_shell(PINIT_ONCE once, PVOID parameter, PVOID *context)
{
    (void)once;
    (void)parameter;
    (void)context;
    shell_module = LoadLibraryExW(L"shell32.dll", /* hFile */ NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // TRUE even after a failed load: the step then counts as done, so shell_module stays NULL and
    // no later call tries again.
    return TRUE;
}

static void *shell_function(const char *name)
{
    // A thread that arrives during the load waits here, so shell_module needs no lock below.
    InitOnceExecuteOnce(&shell_load_once, load_shell, /* Parameter */ NULL, /* Context */ NULL);
    return shell_module != NULL ? (void *)GetProcAddress(shell_module, name) : NULL;
}

LPWSTR *shell_command_line_to_argv(LPCWSTR command_line, int *count)
{
    command_line_to_argv_function function =
        (command_line_to_argv_function)shell_function("CommandLineToArgvW");
    return function != NULL ? function(command_line, count) : NULL;
}

int shell_file_operation(LPSHFILEOPSTRUCTW request)
{
    file_operation_function function = (file_operation_function)shell_function("SHFileOperationW");
    return function != NULL ? function(request) : ERROR_DLL_NOT_FOUND;
}

HRESULT shell_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path)
{
    get_folder_path_function function = (get_folder_path_function)shell_function("SHGetFolderPathW");
    return function != NULL ? function(owner, folder, token, flags, path) : E_FAIL;
}
