// The floor of any launcher that runs its application in a second process: what every
// such design must do, and nothing more (no payload, no folder, no clean-up).
//
//   two-process-floor.exe DLL_PATH
//   two-process-floor.exe --program PROGRAM [ARGUMENT...]
//
// The parent loads shell32 at run time for CommandLineToArgvW and splits its command
// line (the launcher needs the split to hand its arguments on), starts this program
// again with the same line and waits for it; the child, told apart by an environment
// variable, loads the DLL and calls its run_code, as the launcher's child does.
// With --program the parent starts PROGRAM with the rest of its own line instead (a
// program main entry's start: the line is cut, not split), handing it the standard
// handles, and waits for it.
// Exit code: run_code's or the program's; 2 to 6 when something on the way fails.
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

// Where the argument that begins at line ends, as CommandLineToArgvW ends it for the
// simple forms used here (a quoted one at its closing quote, any other at white space).
static const wchar_t *skip_argument(const wchar_t *line)
{
    if (*line == L'"') {
        const wchar_t *closing = wcschr(line + 1, L'"');
        line = closing != NULL ? closing + 1 : line + wcslen(line);
    } else {
        line += wcscspn(line, L" \t");
    }
    return line + wcsspn(line, L" \t");
}

static int run_program(void)
{
    // This program's own name and "--program": what follows is the program's line.
    const wchar_t *rest = skip_argument(skip_argument(GetCommandLineW()));
    size_t units = wcslen(rest) + 1;
    wchar_t *line = (wchar_t *)HeapAlloc(GetProcessHeap(), /* dwFlags */ 0, units * sizeof(wchar_t));
    if (line == NULL || units == 1) {
        return 2;
    }
    wmemcpy(line, rest, units);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(/* lpApplicationName */ NULL, line, /* lpProcessAttributes */ NULL,
                        /* lpThreadAttributes */ NULL, /* bInheritHandles */ TRUE, /* dwCreationFlags */ 0,
                        /* lpEnvironment */ NULL, /* lpCurrentDirectory */ NULL, &startup, &process)) {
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

static int floor_main(void)
{
    if (GetEnvironmentVariableW(CHILD_MARK, /* lpBuffer */ NULL, /* nSize */ 0) != 0) {
        return run_child();
    }
    if (__argc > 1 && wcscmp(__wargv[1], L"--program") == 0) {
        return run_program();
    }
    return run_parent();
}

// The windowed build (as the launcher's default form) enters here...
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show)
{
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    return floor_main();
}

// ...and the console build (as --console's) here.
int wmain(int argc, wchar_t **argv)
{
    (void)argc;
    (void)argv;
    return floor_main();
}
