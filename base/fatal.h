// Fatal error reporting: one line on a standard stream, then exit code 2 or abnormal termination.
//
// How errors end the process: the steps of a run return their failures as values
// (base/run_status.h), and the mode functions end the run through its one failure path
// (launcher/run_failure.h), which writes the line here, runs the run's clean-up and
// ends with FATAL_EXIT_CODE. A plain message goes to standard output, one that carries
// a system error code or a path to standard error. What cannot happen (a buffer that
// would overflow, a system call that cannot fail in practice) ends through
// terminate_abnormally on the spot, with no clean-up: the next start's sweep takes what
// it leaves. Failures that only weaken the result (a folder that cannot be deleted, an
// environment update that fails) are silent and not fatal.
#pragma once

#include <windows.h>

// Exit code of every reported fatal error except the path spec failure.
#define FATAL_EXIT_CODE 2

// FAST_FAIL_FATAL_APP_EXIT: the fail-fast code of an application's own abort.
#define ABNORMAL_FAST_FAIL_CODE 7

// STATUS_FATAL_APP_EXIT: the report handed to the unhandled-exception filter where the
// system has no fast fail; the process then ends with ABNORMAL_FALLBACK_EXIT_CODE.
#define ABNORMAL_FALLBACK_STATUS 0x40000015UL
#define ABNORMAL_FALLBACK_EXIT_CODE 3

// Ends the process at once: fast fail 7 (exit status 0xC0000409) where the system offers
// it, otherwise a non-continuable STATUS_FATAL_APP_EXIT report and exit code 3. Runs no
// clean-up and no termination function, flushes no stream, writes no message, shows no
// dialog.
[[noreturn]] void terminate_abnormally(void);

// Writes message and one line feed to standard output (puts), and flushes it: the
// clean-up that follows may take a while. Returns.
void report_error(const char *message);

// Writes "%s ([Error %ld] %s)\n" to standard error: message, code as signed decimal, and
// the system's English text for code without its trailing CR/LF. Returns.
void print_system_error(const char *message, DWORD code);

// Writes "Error, failed to open '%ls' for writing.\n" with path (the entry path) to
// standard error. Returns.
void report_open_failure(const wchar_t *path);

// Writes "Error, couldn't runtime expand spec '%ls'.\n" with spec (the unexpanded text)
// to standard error. Returns; abnormal termination follows it.
void report_spec_failure(const wchar_t *spec);

// The text of the last line reported above (without its line feed); empty before any.
const wchar_t *reported_line(void);

// Ends the process with FATAL_EXIT_CODE (exit: the runtime's termination functions run
// and the streams are flushed), after a failure has been reported.
[[noreturn]] void exit_after_failure(void);
