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
#include "base/system_calls.h"

#include "target/deletion/link_walk.h"
#include "target/platform.h"
#include "target/wine/wine_unix.h"

enum durable_way {
    // Files are closed at once, nothing is made durable.
    DURABLE_NONE,
    // Each file is flushed, by the flushing threads when there are any.
    DURABLE_FLUSH_EACH,
    // Files are closed at once; the file system is synced at the end.
    DURABLE_SYNC_AT_END,
};

// The durable writes of the process: the flushing threads, started once, live as long
// as the process and take files from this one queue, so it is the process's and not a
// run's. way is the unpacking thread's alone; the rest is guarded by lock.
static struct {
    enum durable_way way;
    SRWLOCK lock;
    // A file was queued (one flushing thread is woken), and a place in the queue came
    // free or the queue drained (the unpack's thread waits for these).
    CONDITION_VARIABLE file_queued;
    CONDITION_VARIABLE queue_changed;
    // The ring of files waiting, how many a thread is flushing, the first failure.
    HANDLE queue[DURABLE_QUEUE_CAPACITY];
    unsigned queue_head;
    unsigned queue_count;
    unsigned flushes_running;
    DWORD first_error;
    unsigned threads_started;
} durable = {DURABLE_NONE, SRWLOCK_INIT, CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT, {}, 0, 0, 0,
             ERROR_SUCCESS, 0};

// Flushes and closes one file, keeping the first failure.
static void flush_and_close(HANDLE file)
{
    DWORD error = SYS(FlushFileBuffers)(file) ? ERROR_SUCCESS : GetLastError();
    SYS(CloseHandle)(file);
    if (error != ERROR_SUCCESS) {
        AcquireSRWLockExclusive(&durable.lock);
        if (durable.first_error == ERROR_SUCCESS) {
            durable.first_error = error;
        }
        ReleaseSRWLockExclusive(&durable.lock);
    }
}

static DWORD WINAPI flush_thread(LPVOID parameter)
{
    (void)parameter;
    for (;;) {
        AcquireSRWLockExclusive(&durable.lock);
        while (durable.queue_count == 0) {
            SleepConditionVariableSRW(&durable.file_queued, &durable.lock, INFINITE, /* Flags */ 0);
        }
        HANDLE file = durable.queue[durable.queue_head];
        durable.queue_head = (durable.queue_head + 1) % DURABLE_QUEUE_CAPACITY;
        durable.queue_count--;
        durable.flushes_running++;
        ReleaseSRWLockExclusive(&durable.lock);
        WakeAllConditionVariable(&durable.queue_changed);

        flush_and_close(file);

        AcquireSRWLockExclusive(&durable.lock);
        durable.flushes_running--;
        ReleaseSRWLockExclusive(&durable.lock);
        WakeAllConditionVariable(&durable.queue_changed);
    }
}

void begin_durable_writes(void)
{
    if (current_platform()->sync_published_folder != NULL) {
        durable.way = DURABLE_SYNC_AT_END;
        return;
    }
    durable.way = DURABLE_FLUSH_EACH;
    while (durable.threads_started < DURABLE_FLUSH_THREADS) {
        HANDLE thread = SYS(CreateThread)(/* lpThreadAttributes */ NULL, /* dwStackSize */ 0, flush_thread,
                                     /* lpParameter */ NULL, /* dwCreationFlags */ 0, /* lpThreadId */ NULL);
        if (thread == NULL) {
            break;
        }
        SYS(CloseHandle)(thread);
        durable.threads_started++;
    }
}

void finish_written_file(HANDLE file)
{
    if (durable.way != DURABLE_FLUSH_EACH) {
        SYS(CloseHandle)(file);
        return;
    }
    if (durable.threads_started == 0) {
        flush_and_close(file);
        return;
    }
    AcquireSRWLockExclusive(&durable.lock);
    while (durable.queue_count == DURABLE_QUEUE_CAPACITY) {
        SleepConditionVariableSRW(&durable.queue_changed, &durable.lock, INFINITE, /* Flags */ 0);
    }
    durable.queue[(durable.queue_head + durable.queue_count) % DURABLE_QUEUE_CAPACITY] = file;
    durable.queue_count++;
    ReleaseSRWLockExclusive(&durable.lock);
    // One file wants one thread: waking them all per file would only make them queue
    // for the lock.
    WakeConditionVariable(&durable.file_queued);
}

// Waits until no file waits in the queue or is being flushed; the first failure.
static DWORD wait_for_flushes(void)
{
    AcquireSRWLockExclusive(&durable.lock);
    while (durable.queue_count > 0 || durable.flushes_running > 0) {
        SleepConditionVariableSRW(&durable.queue_changed, &durable.lock, INFINITE, /* Flags */ 0);
    }
    DWORD error = durable.first_error;
    ReleaseSRWLockExclusive(&durable.lock);
    return error;
}

bool end_durable_writes(const wchar_t *folder, DWORD *error)
{
    enum durable_way used = durable.way;
    durable.way = DURABLE_NONE;
    *error = wait_for_flushes();
    if (*error == ERROR_SUCCESS && used == DURABLE_SYNC_AT_END) {
        current_platform()->sync_published_folder(folder, error);
    }
    return *error == ERROR_SUCCESS;
}

void abandon_durable_writes(void)
{
    durable.way = DURABLE_NONE;
    wait_for_flushes();
}
