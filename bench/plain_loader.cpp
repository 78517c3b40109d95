// The start-up baseline: a plain GUI program that loads an application DLL from a folder
// that already exists and calls its run_code, as an installed application would start.
//
//   plain-loader.exe [--child] [--shell] DLL_PATH
//
// The options add one of the launcher's costs at a time, to show where its start-up goes:
//   --child  run the DLL in a second instance of this program and wait for it
//   --shell  also delete a (missing) folder with SHFileOperationW, which loads shell32
// Exit code: run_code's result; 2 to 6 when something on the way fails.
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

// Room for the DLL's full path and for a command line, terminator included.
#define PATH_UNITS 4096

typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *main_entry_path);
typedef int(WINAPI *file_operation_function)(SHFILEOPSTRUCTW *request);

static int run_in_child(const wchar_t *dll)
{
    static wchar_t self[PATH_UNITS];
    static wchar_t command_line[2 * PATH_UNITS + 8];
    GetModuleFileNameW(/* hModule */ NULL, self, PATH_UNITS);
    _snwprintf(command_line, sizeof command_line / sizeof command_line[0], L"\"%ls\" \"%ls\"", self, dll);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, command_line, /* lpProcessAttributes */ NULL, /* lpThreadAttributes */ NULL,
                        /* bInheritHandles */ FALSE, /* dwCreationFlags */ 0, /* lpEnvironment */ NULL,
                        /* lpCurrentDirectory */ NULL, &startup, &process)) {
        return 5;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return (int)code;
}

// Loaded at run time so the plain run does not pay for shell32.
static int delete_missing_folder(void)
{
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (shell == NULL) {
        return 6;
    }
    file_operation_function operation =
        (file_operation_function)(void *)GetProcAddress(shell, "SHFileOperationW");
    if (operation == NULL) {
        return 6;
    }
    SHFILEOPSTRUCTW request = {};
    request.wFunc = FO_DELETE;
    request.pFrom = L"C:\\onefile_bench_missing_folder\0";
    request.pTo = L"";
    request.fFlags = 0x0414;  // silent, no confirmation, no error UI: the launcher's flags
    operation(&request);
    return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    bool child = false, shell = false;
    int next = 1;
    for (; next < __argc && __wargv[next][0] == L'-'; next++) {
        child = child || wcscmp(__wargv[next], L"--child") == 0;
        shell = shell || wcscmp(__wargv[next], L"--shell") == 0;
    }
    if (next >= __argc) {
        return 2;
    }
    // The launcher hands LoadLibraryExW a full path; so does this, as the search flags need.
    static wchar_t dll[PATH_UNITS];
    DWORD length = GetFullPathNameW(__wargv[next], PATH_UNITS, dll, /* lpFilePart */ NULL);
    if (length == 0 || length >= PATH_UNITS) {
        return 2;
    }
    int result;
    if (child) {
        result = run_in_child(dll);
    } else {
        // Same search flags as the launcher's library mode, so both pay the same loader work.
        HMODULE module = LoadLibraryExW(dll, /* hFile */ NULL,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module == NULL) {
            return 3;
        }
        run_code_function run_code = (run_code_function)(void *)GetProcAddress(module, "run_code");
        if (run_code == NULL) {
            return 4;
        }
        result = run_code(__argc, __wargv, dll);
    }
    if (shell && result == 0) {
        result = delete_missing_folder();
    }
    return result;
}
