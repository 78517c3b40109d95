// The program main entry outside the parent: started, awaited, its code passed on.
#include "launcher/program_entry.h"

#include "base/fatal.h"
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
    SetConsoleCtrlHandler(leave_break_to_program, /* Add */ TRUE);
    // The unpacked path in front of the user's line may make it too long for the system:
    // refused as a failed start, as parent mode refuses it, before anything runs.
    if (!child_command_line_fits()) {
        report_system_error_and_exit("Error, couldn't launch child", ERROR_FILENAME_EXCED_RANGE);
    }
    build_program_command_line();
    PROCESS_INFORMATION process;
    start_suspended_process(child_application_path(), child_command_line, &process);
    resume_started_process(&process);
    DWORD exit_code = wait_for_exit_code(process.hProcess);
    CloseHandle(process.hProcess);
    return exit_code;
}
