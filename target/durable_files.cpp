// Durable files: a few threads flush and close what the unpack wrote, while it goes on
// decoding; one flush after another would cost a disk round trip per file.
#include "target/durable_files.h"

static SRWLOCK queue_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE queue_changed = CONDITION_VARIABLE_INIT;
// Guarded by queue_lock: the ring of files waiting, how many a thread is flushing, the
// first failure.
static HANDLE queue[DURABLE_QUEUE_CAPACITY];
static unsigned queue_head;
static unsigned queue_count;
static unsigned flushes_running;
static DWORD first_error = ERROR_SUCCESS;
static bool durable;
static unsigned threads_started;

// Flushes and closes one file, keeping the first failure.
static void flush_and_close(HANDLE file)
{
    DWORD error = FlushFileBuffers(file) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        AcquireSRWLockExclusive(&queue_lock);
        if (first_error == ERROR_SUCCESS) {
            first_error = error;
        }
        ReleaseSRWLockExclusive(&queue_lock);
    }
}

static DWORD WINAPI flush_thread(LPVOID parameter)
{
    (void)parameter;
    for (;;) {
        AcquireSRWLockExclusive(&queue_lock);
        while (queue_count == 0) {
            SleepConditionVariableSRW(&queue_changed, &queue_lock, INFINITE, /* Flags */ 0);
        }
        HANDLE file = queue[queue_head];
        queue_head = (queue_head + 1) % DURABLE_QUEUE_CAPACITY;
        queue_count--;
        flushes_running++;
        ReleaseSRWLockExclusive(&queue_lock);
        WakeAllConditionVariable(&queue_changed);

        flush_and_close(file);

        AcquireSRWLockExclusive(&queue_lock);
        flushes_running--;
        ReleaseSRWLockExclusive(&queue_lock);
        WakeAllConditionVariable(&queue_changed);
    }
}

void begin_durable_writes(void)
{
    durable = true;
    while (threads_started < DURABLE_FLUSH_THREADS) {
        HANDLE thread = CreateThread(/* lpThreadAttributes */ NULL, /* dwStackSize */ 0, flush_thread,
                                     /* lpParameter */ NULL, /* dwCreationFlags */ 0, /* lpThreadId */ NULL);
        if (thread == NULL) {
            break;
        }
        CloseHandle(thread);
        threads_started++;
    }
}

void finish_written_file(HANDLE file)
{
    if (!durable) {
        CloseHandle(file);
        return;
    }
    if (threads_started == 0) {
        flush_and_close(file);
        return;
    }
    AcquireSRWLockExclusive(&queue_lock);
    while (queue_count == DURABLE_QUEUE_CAPACITY) {
        SleepConditionVariableSRW(&queue_changed, &queue_lock, INFINITE, /* Flags */ 0);
    }
    queue[(queue_head + queue_count) % DURABLE_QUEUE_CAPACITY] = file;
    queue_count++;
    ReleaseSRWLockExclusive(&queue_lock);
    WakeAllConditionVariable(&queue_changed);
}

bool end_durable_writes(DWORD *error)
{
    AcquireSRWLockExclusive(&queue_lock);
    while (queue_count > 0 || flushes_running > 0) {
        SleepConditionVariableSRW(&queue_changed, &queue_lock, INFINITE, /* Flags */ 0);
    }
    *error = first_error;
    ReleaseSRWLockExclusive(&queue_lock);
    return *error == ERROR_SUCCESS;
}
