// Child process launch and the child handle shared with the console handler.
#include "launcher/child.h"


#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/system_calls.h"
#include "base/wide_copy.h"
#include "launcher/cleanup.h"
#include "paths/own_path.h"
#include "payload/extract.h"

wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];
HANDLE child_process;
SRWLOCK child_process_lock = SRWLOCK_INIT;

static bool needs_quotes(const wchar_t *argument)
{
    return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != NULL;
}

static void append_backslashes(size_t count)
{
    for (size_t i = 0; i < count; i++) {
        bounded_wide_append_unit(child_command_line, CHILD_COMMAND_LINE_CAPACITY, L'\\');
    }
}

static void append_quoted(const wchar_t *argument)
{
    bounded_wide_append_unit(child_command_line, CHILD_COMMAND_LINE_CAPACITY, L'"');
    const wchar_t *p = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            backslashes++;
            p++;
        }
        if (*p == L'\0') {
            append_backslashes(2 * backslashes);
            bounded_wide_append_unit(child_command_line, CHILD_COMMAND_LINE_CAPACITY, L'"');
            return;
        }
        if (*p == L'"') {
            append_backslashes(2 * backslashes + 1);
        } else {
            append_backslashes(backslashes);
        }
        bounded_wide_append_unit(child_command_line, CHILD_COMMAND_LINE_CAPACITY, *p);
        p++;
    }
}

const wchar_t *child_application_path(void)
{
    if ((image_build_flags() & IMAGE_FLAG_MAIN_IS_PROGRAM) != 0) {
        return main_entry_path;
    }
    return get_own_module_path_whole();
}

wchar_t *build_child_command_line(void)
{
    child_command_line[0] = L'\0';
    int count = 0;
    // The array is never released: it lives as long as the process.
    wchar_t **arguments = shell_command_line_to_argv(GetCommandLineW(), &count);
    if (arguments == NULL) {
        terminate_abnormally();
    }
    const wchar_t *application = child_application_path();
    if (count > 0) {
        arguments[0] = (wchar_t *)application;
    }
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            bounded_wide_append_unit(child_command_line, CHILD_COMMAND_LINE_CAPACITY, L' ');
        }
        if (needs_quotes(arguments[i])) {
            append_quoted(arguments[i]);
        } else {
            bounded_wide_append(child_command_line, CHILD_COMMAND_LINE_CAPACITY, arguments[i]);
        }
    }
    return child_command_line;
}

DWORD launch_child_and_wait(void)
{
    const wchar_t *application = child_application_path();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    build_child_command_line();

    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(application,
                        child_command_line,
                        /* lpProcessAttributes */ NULL,
                        /* lpThreadAttributes */ NULL,
                        /* bInheritHandles */ TRUE,
                        /* dwCreationFlags */ NORMAL_PRIORITY_CLASS,
                        /* lpEnvironment */ NULL,
                        /* lpCurrentDirectory */ NULL,
                        &startup,
                        &process)) {
        report_system_error_and_exit("Error, couldn't launch child", GetLastError());
    }
    CloseHandle(process.hThread);

    AcquireSRWLockExclusive(&child_process_lock);
    child_process = process.hProcess;
    ReleaseSRWLockExclusive(&child_process_lock);

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) {
        exit_code = 1;
    }

    AcquireSRWLockExclusive(&child_process_lock);
    child_process = NULL;
    ReleaseSRWLockExclusive(&child_process_lock);
    CloseHandle(process.hProcess);

    cleanup_and_release();
    return exit_code;
}
