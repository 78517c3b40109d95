// The floor of any launcher that runs its application in a second process: what every
// such design must do, and nothing more (no payload, no folder, no clean-up).
//
//   two-process-floor.exe DLL_PATH
//
// The parent loads shell32 at run time for CommandLineToArgvW and splits its command
// line (the launcher needs the split to hand its arguments on), starts this program
// again with the same line and waits for it; the child, told apart by an environment
// variable, loads the DLL and calls its run_code, as the launcher's child does.
// Exit code: run_code's result; 2 to 6 when something on the way fails.
#include <windows.h>
#include <wchar.h>

// Room for the DLL's full path, terminator included.
#define PATH_UNITS 4096

// Set in the child's environment by its parent.
#define CHILD_MARK L"ONEFILE_BENCH_FLOOR_CHILD"

typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *main_entry_path);
typedef LPWSTR *(WINAPI *command_line_to_argv_function)(LPCWSTR command_line, int *count);

static int run_parent(void)
{
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (shell == NULL) {
        return 6;
    }
    command_line_to_argv_function split =
        (command_line_to_argv_function)(void *)GetProcAddress(shell, "CommandLineToArgvW");
    if (split == NULL) {
        return 6;
    }
    int count = 0;
    LPWSTR *arguments = split(GetCommandLineW(), &count);
    if (arguments == NULL || count < 2) {
        return 2;
    }
    static wchar_t self[PATH_UNITS];
    DWORD length = GetModuleFileNameW(/* hModule */ NULL, self, PATH_UNITS);
    if (length == 0 || length >= PATH_UNITS) {
        return 2;
    }
    // CreateProcessW may write into the line it is given.
    size_t line_units = wcslen(GetCommandLineW()) + 1;
    wchar_t *line = (wchar_t *)HeapAlloc(GetProcessHeap(), /* dwFlags */ 0, line_units * sizeof(wchar_t));
    if (line == NULL) {
        return 5;
    }
    wmemcpy(line, GetCommandLineW(), line_units);
    if (!SetEnvironmentVariableW(CHILD_MARK, L"1")) {
        return 5;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(self, line, /* lpProcessAttributes */ NULL, /* lpThreadAttributes */ NULL,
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

static int run_child(void)
{
    if (__argc < 2) {
        return 2;
    }
    static wchar_t dll[PATH_UNITS];
    DWORD length = GetFullPathNameW(__wargv[1], PATH_UNITS, dll, /* lpFilePart */ NULL);
    if (length == 0 || length >= PATH_UNITS) {
        return 2;
    }
    // The launcher's search flags, so both pay the same loader work.
    HMODULE module =
        LoadLibraryExW(dll, /* hFile */ NULL, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == NULL) {
        return 3;
    }
    run_code_function run_code = (run_code_function)(void *)GetProcAddress(module, "run_code");
    if (run_code == NULL) {
        return 4;
    }
    return run_code(__argc, __wargv, dll);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    if (GetEnvironmentVariableW(CHILD_MARK, /* lpBuffer */ NULL, /* nSize */ 0) != 0) {
        return run_child();
    }
    return run_parent();
}
