// The run's one failure path: each status to its message and exit code, and the
// clean-up the run registered.
#include "launcher/run_failure.h"
#include "base/system_calls.h"

#include <windows.h>

#include "base/fatal.h"
#include "launcher/cleanup.h"
#include "launcher/failure_dialog.h"
#include "target/cached/cached_directory.h"

static void report_status(struct run_status status)
{
    switch (status.kind) {
    case RUN_STATUS_OK:
    case RUN_STATUS_STOPPED:
    case RUN_STATUS_PATH_TOO_LONG:
        break;
    case RUN_STATUS_NO_HEADER:
        report_error("Error, couldn't find attached data header.");
        break;
    case RUN_STATUS_NO_MEMORY:
        report_error("Error, couldn't allocate memory.");
        break;
    case RUN_STATUS_DAMAGED:
    case RUN_STATUS_CUT_SHORT:
        report_error("Error, couldn't decode attached data.");
        break;
    case RUN_STATUS_NO_FILES:
        report_error("Error, attached data holds no files.");
        break;
    case RUN_STATUS_OPEN_FAILED:
        report_open_failure(status.path);
        break;
    case RUN_STATUS_WRITE_FAILED:
        print_system_error("Error, couldn't unpack file to target path.", status.system_code);
        break;
    case RUN_STATUS_FOLDER_NOT_MADE:
        print_system_error("Error, couldn't create target directory.", status.system_code);
        break;
    case RUN_STATUS_LAUNCH_FAILED:
        print_system_error("Error, couldn't launch child", status.system_code);
        break;
    case RUN_STATUS_LOAD_FAILED:
        print_system_error("Error, load DLL.", status.system_code);
        break;
    case RUN_STATUS_NO_ENTRY_POINT:
        report_error("Error, DLL entry point not found.");
        break;
    case RUN_STATUS_NO_HANDLER:
        report_error("Error, failed to register signal handler.");
        break;
    case RUN_STATUS_SPEC_FAILED:
        report_spec_failure(status.path);
        break;
    }
}

static void run_registered_cleanup(struct launcher_run *run)
{
    enum run_cleanup cleanup = run->cleanup;
    // Once: a failure inside the clean-up ends without running it again.
    run->cleanup = RUN_CLEANUP_NONE;
    switch (cleanup) {
    case RUN_CLEANUP_NONE:
        break;
    case RUN_CLEANUP_RUN_FOLDER:
        cleanup_after_failure(run);
        break;
    case RUN_CLEANUP_UNFINISHED_SIBLING:
        abandon_cached_unpack(&run->made);
        break;
    }
}

void end_run(struct launcher_run *run, struct run_status status)
{
    if (status.kind == RUN_STATUS_STOPPED) {
        // The clean-up that stopped the unpack has run already, and its event ends the
        // process; no file was tried, so none is named.
        SYS(Sleep)(EVENT_END_WAIT_MS);
        exit_after_failure();
    }
    report_status(status);
    struct failure_dialog dialog;
    prepare_failure_dialog(run, status, &dialog);
    run_registered_cleanup(run);
    show_failure_dialog(&dialog);
    if (status.kind == RUN_STATUS_SPEC_FAILED || status.kind == RUN_STATUS_PATH_TOO_LONG) {
        terminate_abnormally();
    }
    exit_after_failure();
}
