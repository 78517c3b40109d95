// Child process launch: the own executable again (or a program main entry), with the
// user's arguments re-quoted.
#pragma once

#include <stdbool.h>
#include <windows.h>

#include "base/run_status.h"

// The child's command line and its terminator.
#define CHILD_COMMAND_LINE_CAPACITY 32768

// The run's child: its command line, and its handle as the clean-up on another thread
// sees it. Part of struct launcher_run.
struct child_state {
    wchar_t command_line[CHILD_COMMAND_LINE_CAPACITY];
    // Units in command_line before its terminator: appends write at the end instead of
    // searching for it, so a full line is built in linear time.
    size_t command_line_length;
    // While child_command_line_fits measures, a line that does not fit is noted in
    // line_overflowed rather than ending the process.
    bool measuring_only;
    bool line_overflowed;

    // The running child's process handle, or NULL. Every access holds lock; only
    // start_child and wait_for_child store, clear and close it.
    HANDLE process;
    SRWLOCK lock;
    // Under lock. published: start_child has stored a child in process. start_refused:
    // a clean-up found no child before one was published; the child that start_child
    // then creates is ended while still suspended, so no child runs after a clean-up has
    // passed it by.
    bool published;
    bool start_refused;
    // The child's process handle from its creation until wait_for_child closes it;
    // unlike process, it is kept when a clean-up came first and the child was ended
    // unstarted.
    HANDLE started;
};

struct launcher_run;

// What the child runs, as its application name and its first argument: the plain own
// path (own_path_cache.plain), so that the child takes library mode; or, when the main entry
// is a program (run->main_is_program), run->main_entry_path, which must be filled by
// then. A failed own-path query ends the process as build_child_command_line says.
const wchar_t *child_application_path(const struct launcher_run *run);

// Rebuilds the launcher's command line into run->child.command_line for the child of a
// DLL main entry: the first argument replaced by child_application_path(), every
// argument quoted where the system's parser needs it.
// Ends the process through abnormal termination when the line does not fit in 32768
// units, the module path cannot be had whole, or the command line cannot be split
// (child_command_line_fits has ruled out the first before the run relies on it).
wchar_t *build_child_command_line(struct launcher_run *run);

// The command line of a program main entry, into run->child.command_line:
// run->main_entry_path, quoted when it needs quotes, then the launcher's own command
// line (GetCommandLineW) after its first argument exactly as it is, the white space
// before the next argument included; a quoted first argument ends at its closing quote,
// any other at the first space or tab. So the program splits the user's arguments by
// its own rules, as when started directly. Ends the process through abnormal
// termination when the line does not fit in 32768 units.
wchar_t *build_program_command_line(struct launcher_run *run);

// The child's command line for the run's main entry kind: one of the two above.
wchar_t *build_run_command_line(struct launcher_run *run);

// Whether the child's command line (build_run_command_line; main_entry_path must be
// filled) fits in 32768 units. The user's line fitted the system's limit, but the
// unpacked or own full path in place of what was typed first may make it longer; asked
// before anything is unpacked, so a run that cannot start its child writes nothing.
// Builds the line as a side effect; other failures end the process as the builders say.
bool child_command_line_fits(struct launcher_run *run);

// Starts the child (start_suspended_process), suspended until its handle is in
// run->child.process; *started is true once it runs. False when a clean-up came first:
// the child was then ended unstarted with code 0. A failed CreateProcessW or
// ResumeThread is RUN_STATUS_LAUNCH_FAILED with the system's code.
struct run_status start_child(struct launcher_run *run, bool *started);

// After start_child: waits for the child without limit, clears run->child.process,
// closes the handle and returns the child's exit code (1 when it cannot be read). The
// clean-up is the caller's next step.
DWORD wait_for_child(struct launcher_run *run);
