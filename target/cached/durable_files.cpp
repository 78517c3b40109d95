// Durable files: a few threads flush and close what the unpack wrote, while it goes on
// decoding; one flush after another would cost a disk round trip per file.
//
// Under Wine on Linux the folder's file system is synced once instead (syncfs, a call
// that goes to the kernel straight from this process), which puts the same data and
// metadata on the disk. Measured for a tree of 3,000 files (108 MB), the cold start took
// 1.3 to 1.8 times the temporary mode's start with the flushing threads (Wine's flush
// is one fsync per file, made by this process, as strace shows), about 1.05 times with
// one sync.
// Windows lets only administrators flush a whole volume, so the threads stay there.
#include "target/cached/durable_files.h"

#include "target/deletion/link_walk.h"
#include "target/wine/wine_unix.h"

enum durable_way {
    // Files are closed at once, nothing is made durable.
    DURABLE_NONE,
    // Each file is flushed, by the flushing threads when there are any.
    DURABLE_FLUSH_EACH,
    // Files are closed at once; the file system is synced at the end.
    DURABLE_SYNC_AT_END,
};

static enum durable_way way = DURABLE_NONE;

static SRWLOCK queue_lock = SRWLOCK_INIT;
// A file was queued (one flushing thread is woken), and a place in the queue came free
// or the queue drained (the unpack's thread waits for these).
static CONDITION_VARIABLE file_queued = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE queue_changed = CONDITION_VARIABLE_INIT;
// Guarded by queue_lock: the ring of files waiting, how many a thread is flushing, the
// first failure.
static HANDLE queue[DURABLE_QUEUE_CAPACITY];
static unsigned queue_head;
static unsigned queue_count;
static unsigned flushes_running;
static DWORD first_error = ERROR_SUCCESS;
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
            SleepConditionVariableSRW(&file_queued, &queue_lock, INFINITE, /* Flags */ 0);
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
    if (running_on_wine_linux()) {
        way = DURABLE_SYNC_AT_END;
        return;
    }
    way = DURABLE_FLUSH_EACH;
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
    if (way != DURABLE_FLUSH_EACH) {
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
    // One file wants one thread: waking them all per file would only make them queue
    // for the lock.
    WakeConditionVariable(&file_queued);
}

// Waits until no file waits in the queue or is being flushed; the first failure.
static DWORD wait_for_flushes(void)
{
    AcquireSRWLockExclusive(&queue_lock);
    while (queue_count > 0 || flushes_running > 0) {
        SleepConditionVariableSRW(&queue_changed, &queue_lock, INFINITE, /* Flags */ 0);
    }
    DWORD error = first_error;
    ReleaseSRWLockExclusive(&queue_lock);
    return error;
}

bool end_durable_writes(const wchar_t *folder, DWORD *error)
{
    enum durable_way used = way;
    way = DURABLE_NONE;
    *error = wait_for_flushes();
    if (*error == ERROR_SUCCESS && used == DURABLE_SYNC_AT_END) {
        wine_unix_sync_file_system(folder, error);
    }
    return *error == ERROR_SUCCESS;
}

void abandon_durable_writes(void)
{
    way = DURABLE_NONE;
    wait_for_flushes();
}
