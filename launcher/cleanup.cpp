// Clean-up and the console control handler.
#include "launcher/cleanup.h"

#include <atomic>

#include "launcher/child.h"
#include "payload/reader.h"
#include "target/deletion/cleanup_gate.h"
#include "target/deletion/sweep.h"
#include "target/deletion/tree_delete.h"

// True when a running child ended on its own within its grace.
static bool end_child(void)
{
    bool ended_itself = false;
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != NULL) {
        ended_itself = WaitForSingleObject(child_process, CHILD_GRACE_MS) == WAIT_OBJECT_0;
        if (!ended_itself) {
            TerminateProcess(child_process, 0);
        }
    } else if (!child_published) {
        child_start_refused = true;
    }
    ReleaseSRWLockExclusive(&child_process_lock);
    return ended_itself;
}

// Set once a clean-up holds the target directory's clean-up lock.
static std::atomic<bool> cleanup_begun(false);

// cleanup_and_release; true when a running child ended on its own within its grace.
static bool clean_up_and_tell(void)
{
    // From here on extraction makes nothing more, so nothing appears behind the
    // deletion's walk.
    begin_target_cleanup();
    cleanup_begun.store(true);
    bool child_ended_itself = end_child();
    // An event that comes before extraction has started deletes nothing; nor does one
    // that finds a folder this process did not make (delete_target_directory checks).
    if (extraction_started.load()) {
        delete_target_directory();
    }
    end_target_cleanup();
    return child_ended_itself;
}

void cleanup_and_release(void)
{
    clean_up_and_tell();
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
        // The child shares the console and got the same event. One that ended on its own
        // (a program that handles Ctrl+C and exits 130) has the run's exit code, which the
        // main flow passes on once this clean-up is done; the system's default handling
        // would end this process with its own code first.
        return clean_up_and_tell() ? TRUE : FALSE;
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
