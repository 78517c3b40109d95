// Starting a process and waiting for it.
#include "launcher/process_start.h"
#include "base/system_calls.h"

#include "launcher/splash.h"

struct run_status start_suspended_process(const wchar_t *application, wchar_t *command_line, PROCESS_INFORMATION *process)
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
        return run_failed_with_code(RUN_STATUS_LAUNCH_FAILED, GetLastError());
    }
    return run_ok();
}

struct run_status resume_started_process(PROCESS_INFORMATION *process)
{
    if (SYS(ResumeThread)(process->hThread) == (DWORD)-1) {
        DWORD error = GetLastError();
        SYS(TerminateProcess)(process->hProcess, 0);
        SYS(CloseHandle)(process->hThread);
        return run_failed_with_code(RUN_STATUS_LAUNCH_FAILED, error);
    }
    SYS(CloseHandle)(process->hThread);
    // The application now runs in this process, whether it is the child or a program
    // main entry: the splash watches for its window and its end from here.
    splash_follow_application(process->hProcess, process->dwProcessId);
    return run_ok();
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
