// Child process launch: the own executable again (or a program main entry), with the
// user's arguments re-quoted.
#pragma once

#include <windows.h>

// The child's command line and its terminator.
#define CHILD_COMMAND_LINE_CAPACITY 32768

extern wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];

// The running child's process handle, or NULL. Every access holds child_process_lock;
// only start_child and wait_for_child store, clear and close it.
extern HANDLE child_process;
extern SRWLOCK child_process_lock;

// Under child_process_lock. child_published: start_child has stored a child in
// child_process. child_start_refused: a clean-up found no child before one was
// published; the child that start_child then creates is ended while still suspended,
// so no child runs after a clean-up has passed it by.
extern bool child_published;
extern bool child_start_refused;

// What the child runs, as its application name and its first argument: the plain own
// path (own_module_path), so that the child takes library mode; or, when the main entry
// is a program (IMAGE_SETTING_MAIN_IS_PROGRAM), main_entry_path in the target directory,
// which must be filled by then. A failed own-path query ends the process as
// build_child_command_line says.
const wchar_t *child_application_path(void);

// Rebuilds the launcher's command line for the child of a DLL main entry: the first
// argument replaced by child_application_path(), every argument quoted where the
// system's parser needs it.
// Ends the process through abnormal termination when the line does not fit in 32768
// units, the module path cannot be had whole, or the command line cannot be split.
wchar_t *build_child_command_line(void);

// The command line of a program main entry: main_entry_path, quoted when it needs
// quotes, then the launcher's own command line (GetCommandLineW) after its first
// argument exactly as it is, the white space before the next argument included; a
// quoted first argument ends at its closing quote, any other at the first space or tab.
// So the program splits the user's arguments by its own rules, as when started
// directly. Ends the process through abnormal termination when the line does not fit in
// 32768 units.
wchar_t *build_program_command_line(void);

// Whether the child's command line (build_child_command_line, or
// build_program_command_line for a program main entry, whose main_entry_path must be
// filled) fits in 32768 units. The user's line fitted the system's limit, but the
// unpacked or own full path in place of what was typed first may make it longer; asked
// before anything is unpacked, so a run that cannot start its child writes nothing.
// Builds the line as a side effect; other failures end the process as the builders say.
bool child_command_line_fits(void);

// Starts the child (start_suspended_process), suspended until its handle is in
// child_process; true once it runs. False when a clean-up came first: the child was
// then ended unstarted with code 0. A failed CreateProcessW or ResumeThread ends with
// "Error, couldn't launch child" and the system's code (exit code 2).
bool start_child(void);

// After start_child: waits for the child without limit, clears child_process, closes
// the handle and returns the child's exit code (1 when it cannot be read). The clean-up
// is the caller's next step.
DWORD wait_for_child(void);
