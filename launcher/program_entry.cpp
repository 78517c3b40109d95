// The program main entry outside the parent: started, awaited, its code passed on.
#include "launcher/program_entry.h"
#include "base/system_calls.h"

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
    SYS(SetConsoleCtrlHandler)(leave_break_to_program, /* Add */ TRUE);
    // The unpacked path in front of the user's line may make it too long for the system:
    // refused as a failed start, as parent mode refuses it, before anything runs.
    if (!child_command_line_fits(run)) {
        return run_failed_with_code(RUN_STATUS_LAUNCH_FAILED, ERROR_FILENAME_EXCED_RANGE);
    }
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
    SYS(CloseHandle)(process.hProcess);
    return run_ok();
}
