// Clean-up and the console control handler.
#include "launcher/cleanup.h"

#include "launcher/child.h"
#include "payload/reader.h"
#include "target/target_directory.h"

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

void cleanup_and_release(void)
{
    // From here on extraction makes nothing more, so nothing appears behind the
    // deletion's walk.
    begin_target_cleanup();
    end_child();
    // An event that comes before extraction has started deletes nothing; nor does one
    // that finds a folder this process did not make (delete_target_directory checks).
    if (extraction_started.load()) {
        delete_target_directory();
    }
    end_target_cleanup();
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
