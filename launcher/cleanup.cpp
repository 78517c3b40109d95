// Clean-up and the console control handler.
#include "launcher/cleanup.h"
#include "base/system_calls.h"

#include "launcher/run.h"
#include "target/deletion/cleanup_gate.h"
#include "target/deletion/sweep.h"
#include "target/deletion/tree_delete.h"

// The run the console handler cleans up after: a handler takes no parameter of ours.
// Set once, before the handler is registered, and never changed while it can run.
static struct launcher_run *console_run;

// True when the child ended on its own: within its grace, or before the clean-up came.
static bool end_child(struct launcher_run *run)
{
    struct child_state *child = &run->child;
    bool ended_itself = false;
    AcquireSRWLockExclusive(&child->lock);
    if (child->process != NULL) {
        ended_itself = SYS(WaitForSingleObject)(child->process, CHILD_GRACE_MS) == WAIT_OBJECT_0;
        if (!ended_itself) {
            SYS(TerminateProcess)(child->process, 0);
        }
    } else if (child->published) {
        // The child has ended already and the main flow holds its code, which it passes
        // on: a child that ended on the event before this handler ran counts as one that
        // ended within its grace.
        ended_itself = true;
    } else {
        child->start_refused = true;
    }
    ReleaseSRWLockExclusive(&child->lock);
    return ended_itself;
}

// cleanup_and_release; true when a running child ended on its own within its grace.
static bool clean_up_and_tell(struct launcher_run *run)
{
    // From here on extraction makes nothing more, so nothing appears behind the
    // deletion's walk.
    begin_target_cleanup();
    run->cleanup_begun.store(true);
    bool child_ended_itself = end_child(run);
    // An event that comes before extraction has started deletes nothing; nor does one
    // that finds a folder this process did not make (delete_target_directory checks).
    if (run->reader.started.load()) {
        delete_target_directory(&run->made);
    }
    end_target_cleanup();
    return child_ended_itself;
}

void cleanup_and_release(struct launcher_run *run)
{
    clean_up_and_tell(run);
}

void cleanup_after_failure(struct launcher_run *run)
{
    // The failing thread may be the one writing an entry: it writes nothing more.
    end_target_write();
    if (run->cleanup_begun.exchange(true)) {
        wait_for_target_cleanups();
        return;
    }
    begin_target_cleanup();
    // A sweep cut off by the exit would leave its current folder moved aside (finished
    // by a later start); letting it end frees now what it can.
    wait_for_sweep();
    delete_target_directory(&run->made);
    end_target_cleanup();
}

void cleanup_once(struct launcher_run *run)
{
    // A clean-up that has begun (a console event, the session's end, the child's end) is
    // not repeated; the caller waits for it instead, since the process may be ended as
    // soon as the caller returns.
    if (run->cleanup_begun.load()) {
        wait_for_target_cleanups();
        return;
    }
    cleanup_and_release(run);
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
        if (console_run != NULL && clean_up_and_tell(console_run)) {
            return TRUE;
        }
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (console_run != NULL) {
            cleanup_and_release(console_run);
        }
        break;
    default:
        break;
    }
    return FALSE;
}

void set_console_run(struct launcher_run *run)
{
    console_run = run;
}

bool watch_console_events(struct launcher_run *run)
{
    set_console_run(run);
    return SYS(SetConsoleCtrlHandler)(console_control_handler, /* Add */ TRUE) != FALSE;
}
