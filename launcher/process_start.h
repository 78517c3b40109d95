// Starting a process and waiting for it: the child and a program main entry alike.
#pragma once

#include <windows.h>

#include "base/run_status.h"

// Starts application with command_line (writable: CreateProcessW may write into it), the
// launcher's three standard handles, the current environment and folder, suspended, so
// that the caller can make its handle known before it runs a single instruction. A
// failed CreateProcessW is RUN_STATUS_LAUNCH_FAILED with the system's code.
struct run_status start_suspended_process(const wchar_t *application, wchar_t *command_line, PROCESS_INFORMATION *process);

// Lets a process of start_suspended_process run, closes its thread handle and has the
// splash (if one is shown) follow it. A failed ResumeThread ends the process unstarted
// with code 0 and is RUN_STATUS_LAUNCH_FAILED with the system's code.
struct run_status resume_started_process(PROCESS_INFORMATION *process);

// Waits for process to end, without limit, and returns its exit code (1 when it cannot
// be read). The handle stays open.
DWORD wait_for_exit_code(HANDLE process);
