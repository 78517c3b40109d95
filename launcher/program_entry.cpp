// The program main entry outside the parent: started, awaited, its code passed on.
#include "launcher/program_entry.h"

#include "launcher/child.h"
#include "launcher/process_start.h"
#include "launcher/run.h"

// The program received the same Ctrl+C or Ctrl+Break and decides for itself whether it
// ends; this instance ends when it does, with its code. Every other event takes the
// system's course.
static BOOL WINAPI leave_break_to_program(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

struct run_status run_program_entry(struct launcher_run *run, DWORD *exit_code)
{
    SetConsoleCtrlHandler(leave_break_to_program, /* Add */ TRUE);
    build_program_command_line(run);
    PROCESS_INFORMATION process;
    struct run_status status = start_suspended_process(run->main_entry_path, run->child.command_line, &process);
    if (!run_status_ok(status)) {
        return status;
    }
    status = resume_started_process(&process);
    if (!run_status_ok(status)) {
        return status;
    }
    *exit_code = wait_for_exit_code(process.hProcess);
    CloseHandle(process.hProcess);
    return run_ok();
}
