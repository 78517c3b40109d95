// A main entry that is a program (.exe), run by an instance that does not own the
// folder it lies in: nothing is unpacked and nothing is cleaned up.
#pragma once

#include <windows.h>

#include "base/run_status.h"

struct launcher_run;

// Starts run->main_entry_path as start_child starts the child (build_program_command_line:
// the user's arguments after it as typed, the current environment, the three standard
// handles), waits for it without limit and puts its exit code in *exit_code (1 when it
// cannot be read). Ctrl+C and
// Ctrl+Break are left to the program, which shares the console and gets the same event,
// so this instance stays to pass its code on; nothing is deleted. A failed start is
// RUN_STATUS_LAUNCH_FAILED with the system's code.
//
// Library mode takes it for a program main entry (an instance that the program itself
// starts from the launcher's path while the parent runs); cached extraction, whose
// folder outlives the run, takes it the same way.
struct run_status run_program_entry(struct launcher_run *run, DWORD *exit_code);
