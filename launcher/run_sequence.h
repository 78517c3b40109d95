// The run sequence of both modes, from the runtime's hand-over to the exit code.
#pragma once

// Runs the whole launcher and returns the process's exit code; fatal errors end the
// process inside.
int run_launcher(void);
