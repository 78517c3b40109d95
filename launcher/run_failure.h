// The one way a run ends on a failure: the message and exit code of its status, after
// which the clean-up the run registered runs, in every mode.
#pragma once

#include "base/run_status.h"
#include "launcher/run.h"

// Writes status's message (base/fatal.h: a plain one to standard output, one with a
// system code or a path to standard error), runs run->cleanup and ends the process:
// exit code 2 (FATAL_EXIT_CODE), or abnormal termination for RUN_STATUS_SPEC_FAILED
// (after its message) and RUN_STATUS_PATH_TOO_LONG (without one). RUN_STATUS_STOPPED
// has no message: the console event that stopped the run ends the process, or after
// EVENT_END_WAIT_MS exit code 2 does. status must not be RUN_STATUS_OK.
[[noreturn]] void end_run(struct launcher_run *run, struct run_status status);

// How long a run stopped before its first entry waits for the event that stopped it to
// end the process (the console's default handling follows the handlers at once).
#define EVENT_END_WAIT_MS 1000
