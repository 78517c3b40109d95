// A step's outcome as a value: the steps below the mode functions never end the process
// on a failure they can report; they return one of these, and the mode function that
// called them ends the run through its one failure path (launcher/run_failure.h), which
// turns it into its message and exit code and runs the clean-up the run registered.
#pragma once

#include <windows.h>

enum run_status_kind {
    RUN_STATUS_OK = 0,
    // The stored payload's header is wrong or cut: "Error, couldn't find attached data
    // header.".
    RUN_STATUS_NO_HEADER,
    // The reader's window or decoding context: "Error, couldn't allocate memory.".
    RUN_STATUS_NO_MEMORY,
    // The frame itself is damaged (a decoder error, no frame first, bytes after it, a
    // checksum that fails), or the decoded archive breaks its own rules (a refused name):
    // "Error, couldn't decode attached data.". Nothing written from it may stay.
    RUN_STATUS_DAMAGED,
    // An intact frame whose archive asks for more than it holds: the same message, but
    // the frame is not damaged.
    RUN_STATUS_CUT_SHORT,
    // An archive without any entry: "Error, attached data holds no files.".
    RUN_STATUS_NO_FILES,
    // An entry's file could not be opened (path: the entry path): "Error, failed to open
    // '%ls' for writing.".
    RUN_STATUS_OPEN_FAILED,
    // Writing or flushing a file failed (system_code): "Error, couldn't unpack file to
    // target path.".
    RUN_STATUS_WRITE_FAILED,
    // The run's folder could not be made as a new owner-only folder (system_code):
    // "Error, couldn't create target directory.".
    RUN_STATUS_FOLDER_NOT_MADE,
    // The child or the program main entry could not be started (system_code): "Error,
    // couldn't launch child".
    RUN_STATUS_LAUNCH_FAILED,
    // The library main entry could not be loaded (system_code): "Error, load DLL.".
    RUN_STATUS_LOAD_FAILED,
    // It exports no run_code: "Error, DLL entry point not found.".
    RUN_STATUS_NO_ENTRY_POINT,
    // The console control handler could not be registered: "Error, failed to register
    // signal handler.".
    RUN_STATUS_NO_HANDLER,
    // A clean-up began before the first entry was written: no message; the event that
    // began it ends the process.
    RUN_STATUS_STOPPED,
    // A path spec could not be expanded (path: the spec text): "Error, couldn't runtime
    // expand spec '%ls'." and abnormal termination.
    RUN_STATUS_SPEC_FAILED,
    // An entry's path does not fit the path buffer: abnormal termination, no message.
    RUN_STATUS_PATH_TOO_LONG,
};

struct run_status {
    enum run_status_kind kind;
    DWORD system_code;     // the system's error code, for the kinds that name one
    const wchar_t *path;   // the entry path or spec text, for the kinds that name one
};

static inline struct run_status run_ok(void)
{
    struct run_status status = {RUN_STATUS_OK, ERROR_SUCCESS, NULL};
    return status;
}

static inline struct run_status run_failed(enum run_status_kind kind)
{
    struct run_status status = {kind, ERROR_SUCCESS, NULL};
    return status;
}

static inline struct run_status run_failed_with_code(enum run_status_kind kind, DWORD system_code)
{
    struct run_status status = {kind, system_code, NULL};
    return status;
}

static inline struct run_status run_failed_at(enum run_status_kind kind, const wchar_t *path)
{
    struct run_status status = {kind, ERROR_SUCCESS, path};
    return status;
}

static inline bool run_status_ok(struct run_status status)
{
    return status.kind == RUN_STATUS_OK;
}
