// Extraction against the clean-up.
#include "target/deletion/cleanup_gate.h"
#include "base/system_calls.h"

#include <windows.h>

std::atomic<bool> target_writes_stopped(false);

// Guards entry_being_written; the clean-up sleeps on entry_finished.
static SRWLOCK entry_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE entry_finished = CONDITION_VARIABLE_INIT;
static bool entry_being_written;
// Held shared by every clean-up from its start to its end.
static SRWLOCK cleanup_running_lock = SRWLOCK_INIT;

bool begin_target_write(void)
{
    AcquireSRWLockExclusive(&entry_lock);
    bool allowed = !target_writes_stopped.load();
    entry_being_written = allowed;
    ReleaseSRWLockExclusive(&entry_lock);
    return allowed;
}

void end_target_write(void)
{
    AcquireSRWLockExclusive(&entry_lock);
    entry_being_written = false;
    ReleaseSRWLockExclusive(&entry_lock);
    WakeAllConditionVariable(&entry_finished);
}

void begin_target_cleanup(void)
{
    AcquireSRWLockShared(&cleanup_running_lock);
    AcquireSRWLockExclusive(&entry_lock);
    target_writes_stopped.store(true);
    ULONGLONG deadline = SYS(GetTickCount64)() + ENTRY_FINISH_WAIT_MS;
    while (entry_being_written) {
        ULONGLONG now = SYS(GetTickCount64)();
        if (now >= deadline) {
            break;
        }
        SleepConditionVariableSRW(&entry_finished, &entry_lock, (DWORD)(deadline - now), /* Flags */ 0);
    }
    ReleaseSRWLockExclusive(&entry_lock);
}

void end_target_cleanup(void)
{
    ReleaseSRWLockShared(&cleanup_running_lock);
}

void wait_for_target_cleanups(void)
{
    AcquireSRWLockExclusive(&cleanup_running_lock);
    ReleaseSRWLockExclusive(&cleanup_running_lock);
}
