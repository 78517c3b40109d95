// The program main entry outside the parent: started, awaited, its code passed on.
#include "launcher/program_entry.h"
#include "base/system_calls.h"

#include "launcher/child.h"
#include "launcher/process_start.h"

// The program received the same Ctrl+C or Ctrl+Break and decides for itself whether it
// ends; this instance ends when it does, with its code. Every other event takes the
// system's course.
static BOOL WINAPI leave_break_to_program(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

DWORD run_program_entry(void)
{
    SYS(SetConsoleCtrlHandler)(leave_break_to_program, /* Add */ TRUE);
    build_program_command_line();
    PROCESS_INFORMATION process;
    start_suspended_process(child_application_path(), child_command_line, &process);
    resume_started_process(&process);
    DWORD exit_code = wait_for_exit_code(process.hProcess);
    SYS(CloseHandle)(process.hProcess);
    return exit_code;
}
