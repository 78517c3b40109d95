// The program main entry outside the parent: started, awaited, its code passed on.
#include "launcher/program_entry.h"

#include "base/fatal.h"
#include "launcher/child.h"

// The program received the same Ctrl+C or Ctrl+Break and decides for itself whether it
// ends; this instance ends when it does, with its code. Every other event takes the
// system's course.
static BOOL WINAPI leave_break_to_program(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

DWORD run_program_entry(void)
{
    SetConsoleCtrlHandler(leave_break_to_program, /* Add */ TRUE);
    STARTUPINFOW startup;
    fill_child_startup(&startup);
    build_child_command_line();

    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(child_application_path(),
                        child_command_line,
                        /* lpProcessAttributes */ NULL,
                        /* lpThreadAttributes */ NULL,
                        /* bInheritHandles */ TRUE,
                        /* dwCreationFlags */ NORMAL_PRIORITY_CLASS,
                        /* lpEnvironment */ NULL,
                        /* lpCurrentDirectory */ NULL,
                        &startup,
                        &process)) {
        report_system_error_and_exit("Error, couldn't launch child", GetLastError());
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) {
        exit_code = 1;
    }
    CloseHandle(process.hProcess);
    return exit_code;
}
