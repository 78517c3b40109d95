// Fatal error reporting: one line on a standard stream, then exit code 2 or abnormal termination.
//
// How errors end the process, everywhere in the launcher: errors are never passed up.
// The function that meets a fatal condition reports it here and the process ends on the
// spot; the one clean-up on the way is the run's fatal exit step (set_fatal_exit_step). A plain message goes to standard output, one that carries a
// system error code or a path to standard error; the exit code is FATAL_EXIT_CODE. A
// failed path spec expansion and every failure that is not reported (a buffer that
// would overflow, a system call that cannot fail in practice) end through
// terminate_abnormally instead. Failures that only weaken the result (a folder that
// cannot be deleted, an environment update that fails) are silent and not fatal.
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

// The step every fatal end below takes before the process ends (after its message):
// parent mode sets it to delete the folder it made, once that folder exists. It runs at
// most once; a fatal end inside it ends without running it again. NULL: no step.
void set_fatal_exit_step(void (*step)(void));

// Runs the fatal exit step, then ends the process at once: fast fail 7 (exit status
// 0xC0000409) where the system offers it, otherwise a non-continuable
// STATUS_FATAL_APP_EXIT report and exit code 3. Runs no termination function, flushes no
// stream, writes no message, shows no dialog.
[[noreturn]] void terminate_abnormally(void);

// Writes message and one line feed to standard output (puts), runs the fatal exit step,
// then exits with 2.
[[noreturn]] void report_error_and_exit(const char *message);

// Writes "%s ([Error %ld] %s)\n" to standard error: message, code as signed decimal, and
// the system's English text for code without its trailing CR/LF. Returns.
void print_system_error(const char *message, DWORD code);

// print_system_error, the fatal exit step, then exits with 2.
[[noreturn]] void report_system_error_and_exit(const char *message, DWORD code);

// Writes "Error, failed to open '%ls' for writing.\n" with path (the entry path) to
// standard error, runs the fatal exit step, then exits with 2.
[[noreturn]] void report_open_failure_and_exit(const wchar_t *path);

// Writes "Error, couldn't runtime expand spec '%ls'.\n" with spec (the unexpanded text) to
// standard error, then ends through abnormal termination.
[[noreturn]] void report_spec_failure_and_abort(const wchar_t *spec);
