// The run value.
#include "launcher/run.h"

#include <string.h>

void make_run(struct launcher_run *run, enum run_mode mode, bool main_is_program)
{
    // The atomics and the lock are plain words, zero when clear, as in a fresh process.
    memset((void *)run, 0, sizeof *run);
    run->mode = mode;
    run->main_is_program = main_is_program;
    InitializeSRWLock(&run->child.lock);
}
