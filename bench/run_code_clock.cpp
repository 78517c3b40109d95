// An application that says how long its launcher took to reach it: its run_code prints
// "run_code_ms=N tag=T", N the milliseconds from the creation of the launcher's process
// (ZORVEL_ONEFILE_PARENT: the parent in temporary mode, its own process in cached mode)
// to this call, T its first argument; then it returns at once.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_entry_path)
{
    (void)main_entry_path;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    wchar_t parent_text[32];
    if (GetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", parent_text, 32) == 0) {
        return 3;
    }
    HANDLE parent = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)wcstoul(parent_text, NULL, 10));
    FILETIME created, exited, kernel, user;
    if (parent == NULL || !GetProcessTimes(parent, &created, &exited, &kernel, &user)) {
        return 4;
    }
    CloseHandle(parent);
    ULARGE_INTEGER a, b;
    a.LowPart = created.dwLowDateTime;
    a.HighPart = created.dwHighDateTime;
    b.LowPart = now.dwLowDateTime;
    b.HighPart = now.dwHighDateTime;
    char line[128];
    int length = snprintf(line, sizeof line, "run_code_ms=%.2f tag=%ls\n", (double)(b.QuadPart - a.QuadPart) / 10000.0,
                          argc > 1 ? argv[1] : L"");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)length, &written, NULL);
    return 0;
}
