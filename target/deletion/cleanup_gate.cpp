// Extraction against the clean-up.
#include "target/deletion/cleanup_gate.h"
#include "base/system_calls.h"

#include <windows.h>

std::atomic<bool> target_writes_stopped(false);

// The locks where the unpacking thread and every clean-up meet (the main flow's, the
// console handler's, the session thread's, which start on threads the system makes and
// so reach them here): the process's. entry_lock guards entry_being_written, and the
// clean-up sleeps on entry_finished; cleanup_running_lock is held shared by every
// clean-up from its start to its end.
static struct {
    SRWLOCK entry_lock;
    CONDITION_VARIABLE entry_finished;
    bool entry_being_written;
    SRWLOCK cleanup_running_lock;
} gate = {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, /* entry_being_written */ false, SRWLOCK_INIT};

bool begin_target_write(void)
{
    AcquireSRWLockExclusive(&gate.entry_lock);
    bool allowed = !target_writes_stopped.load();
    gate.entry_being_written = allowed;
    ReleaseSRWLockExclusive(&gate.entry_lock);
    return allowed;
}

void end_target_write(void)
{
    AcquireSRWLockExclusive(&gate.entry_lock);
    gate.entry_being_written = false;
    ReleaseSRWLockExclusive(&gate.entry_lock);
    WakeAllConditionVariable(&gate.entry_finished);
}

void begin_target_cleanup(void)
{
    AcquireSRWLockShared(&gate.cleanup_running_lock);
    AcquireSRWLockExclusive(&gate.entry_lock);
    target_writes_stopped.store(true);
    ULONGLONG deadline = SYS(GetTickCount64)() + ENTRY_FINISH_WAIT_MS;
    while (gate.entry_being_written) {
        ULONGLONG now = SYS(GetTickCount64)();
        if (now >= deadline) {
            break;
        }
        SleepConditionVariableSRW(&gate.entry_finished, &gate.entry_lock, (DWORD)(deadline - now), /* Flags */ 0);
    }
    ReleaseSRWLockExclusive(&gate.entry_lock);
}

void end_target_cleanup(void)
{
    ReleaseSRWLockShared(&gate.cleanup_running_lock);
}

void wait_for_target_cleanups(void)
{
    AcquireSRWLockExclusive(&gate.cleanup_running_lock);
    ReleaseSRWLockExclusive(&gate.cleanup_running_lock);
}
