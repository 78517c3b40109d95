// Starting a process and waiting for it.
#include "launcher/process_start.h"
#include "base/system_calls.h"

#include "base/fatal.h"
#include "launcher/splash.h"

void start_suspended_process(const wchar_t *application, wchar_t *command_line, PROCESS_INFORMATION *process)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = SYS(GetStdHandle)(STD_INPUT_HANDLE);
    startup.hStdOutput = SYS(GetStdHandle)(STD_OUTPUT_HANDLE);
    startup.hStdError = SYS(GetStdHandle)(STD_ERROR_HANDLE);
    ZeroMemory(process, sizeof *process);
    if (!SYS(CreateProcessW)(application,
                        command_line,
                        /* lpProcessAttributes */ NULL,
                        /* lpThreadAttributes */ NULL,
                        /* bInheritHandles */ TRUE,
                        /* dwCreationFlags */ NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                        /* lpEnvironment */ NULL,
                        /* lpCurrentDirectory */ NULL,
                        &startup,
                        process)) {
        report_system_error_and_exit("Error, couldn't launch child", GetLastError());
    }
}

void resume_started_process(PROCESS_INFORMATION *process)
{
    if (SYS(ResumeThread)(process->hThread) == (DWORD)-1) {
        DWORD error = GetLastError();
        SYS(TerminateProcess)(process->hProcess, 0);
        report_system_error_and_exit("Error, couldn't launch child", error);
    }
    SYS(CloseHandle)(process->hThread);
    // The application now runs in this process, whether it is the child or a program
    // main entry: the splash watches for its window and its end from here.
    splash_follow_application(process->hProcess, process->dwProcessId);
}

DWORD wait_for_exit_code(HANDLE process)
{
    SYS(WaitForSingleObject)(process, INFINITE);
    DWORD exit_code = 0;
    if (!SYS(GetExitCodeProcess)(process, &exit_code)) {
        exit_code = 1;
    }
    return exit_code;
}
