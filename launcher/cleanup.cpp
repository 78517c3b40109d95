// Clean-up and the console control handler.
#include "launcher/cleanup.h"

#include <atomic>

#include "launcher/child.h"
#include "payload/reader.h"
#include "target/deletion/cleanup_gate.h"
#include "target/deletion/sweep.h"
#include "target/deletion/tree_delete.h"

static void end_child(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != NULL) {
        if (WaitForSingleObject(child_process, CHILD_GRACE_MS) != WAIT_OBJECT_0) {
            TerminateProcess(child_process, 0);
        }
    } else if (!child_published) {
        child_start_refused = true;
    }
    ReleaseSRWLockExclusive(&child_process_lock);
}

// Set once a clean-up holds the target directory's clean-up lock.
static std::atomic<bool> cleanup_begun(false);

void cleanup_and_release(void)
{
    // From here on extraction makes nothing more, so nothing appears behind the
    // deletion's walk.
    begin_target_cleanup();
    cleanup_begun.store(true);
    end_child();
    // An event that comes before extraction has started deletes nothing; nor does one
    // that finds a folder this process did not make (delete_target_directory checks).
    if (extraction_started.load()) {
        delete_target_directory();
    }
    end_target_cleanup();
}

void cleanup_after_failure(void)
{
    // The failing thread may be the one writing an entry: it writes nothing more.
    end_target_write();
    if (cleanup_begun.exchange(true)) {
        wait_for_target_cleanups();
        return;
    }
    begin_target_cleanup();
    // A sweep cut off by the exit would leave its current folder moved aside (finished
    // by a later start); letting it end frees now what it can.
    wait_for_sweep();
    delete_target_directory();
    end_target_cleanup();
}

void cleanup_once(void)
{
    // A clean-up that has begun (a console event, the session's end, the child's end) is
    // not repeated; the caller waits for it instead, since the process may be ended as
    // soon as the caller returns.
    if (cleanup_begun.load()) {
        wait_for_target_cleanups();
        return;
    }
    cleanup_and_release();
}

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_and_release();
        break;
    default:
        break;
    }
    return FALSE;
}
