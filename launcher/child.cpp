// Child process launch and the child handle shared with the console handler.
#include "launcher/child.h"

#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/system_calls.h"
#include "base/wide_copy.h"
#include "launcher/process_start.h"
#include "paths/own_path.h"
#include "payload/extract.h"

wchar_t child_command_line[CHILD_COMMAND_LINE_CAPACITY];
HANDLE child_process;
SRWLOCK child_process_lock = SRWLOCK_INIT;
bool child_published;
bool child_start_refused;

// Units in child_command_line before its terminator: appends write at the end instead
// of searching for it, so a full line is built in linear time.
static size_t command_line_length;

// While child_command_line_fits measures, a line that does not fit is noted here rather
// than ending the process.
static bool measuring_only;
static bool line_overflowed;

// Whether count more units and the terminator fit; false (noted or fatal) when not.
static bool room_for(size_t count)
{
    if (command_line_length + count < CHILD_COMMAND_LINE_CAPACITY) {
        return true;
    }
    if (!measuring_only) {
        terminate_abnormally();
    }
    line_overflowed = true;
    return false;
}

static bool needs_quotes(const wchar_t *argument)
{
    return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != NULL;
}

static void append_unit(wchar_t unit)
{
    if (!room_for(1)) {
        return;
    }
    child_command_line[command_line_length++] = unit;
    child_command_line[command_line_length] = L'\0';
}

static void append_text(const wchar_t *text)
{
    if (!room_for(wcslen(text))) {
        return;
    }
    bounded_wide_copy(child_command_line + command_line_length, CHILD_COMMAND_LINE_CAPACITY - command_line_length,
                      text);
    command_line_length += wcslen(child_command_line + command_line_length);
}

static void append_backslashes(size_t count)
{
    for (size_t i = 0; i < count; i++) {
        append_unit(L'\\');
    }
}

static void append_quoted(const wchar_t *argument)
{
    append_unit(L'"');
    const wchar_t *p = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            backslashes++;
            p++;
        }
        if (*p == L'\0') {
            append_backslashes(2 * backslashes);
            append_unit(L'"');
            return;
        }
        if (*p == L'"') {
            append_backslashes(2 * backslashes + 1);
        } else {
            append_backslashes(backslashes);
        }
        append_unit(*p);
        p++;
    }
}

const wchar_t *child_application_path(void)
{
    if ((image_settings() & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0) {
        return main_entry_path;
    }
    return get_own_module_path_whole();
}

wchar_t *build_child_command_line(void)
{
    child_command_line[0] = L'\0';
    command_line_length = 0;
    int count = 0;
    // The array is never released: it lives as long as the process.
    wchar_t **arguments = shell_command_line_to_argv(SYS(GetCommandLineW)(), &count);
    if (arguments == NULL) {
        terminate_abnormally();
    }
    const wchar_t *application = child_application_path();
    if (count > 0) {
        arguments[0] = (wchar_t *)application;
    }
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            append_unit(L' ');
        }
        if (needs_quotes(arguments[i])) {
            append_quoted(arguments[i]);
        } else {
            append_text(arguments[i]);
        }
    }
    return child_command_line;
}

// Where the launcher's own first argument ends in line, as CommandLineToArgvW ends it: a
// quoted one at its closing quote (what follows it is the program's), any other at the
// first space or tab. The rest of the line, its white space included, is the user's.
static const wchar_t *after_first_argument(const wchar_t *line)
{
    if (line[0] == L'"') {
        const wchar_t *closing = wcschr(line + 1, L'"');
        return closing != NULL ? closing + 1 : line + wcslen(line);
    }
    return line + wcscspn(line, L" \t");
}

wchar_t *build_program_command_line(void)
{
    child_command_line[0] = L'\0';
    command_line_length = 0;
    if (needs_quotes(main_entry_path)) {
        append_quoted(main_entry_path);
    } else {
        append_text(main_entry_path);
    }
    append_text(after_first_argument(SYS(GetCommandLineW)()));
    return child_command_line;
}

bool child_command_line_fits(void)
{
    measuring_only = true;
    line_overflowed = false;
    if ((image_settings() & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0) {
        build_program_command_line();
    } else {
        build_child_command_line();
    }
    measuring_only = false;
    return !line_overflowed;
}

// The child's process handle from its creation until wait_for_child closes it; unlike
// child_process, it is kept when a clean-up came first and the child was ended unstarted.
static HANDLE started_child;

bool start_child(void)
{
    const wchar_t *application = child_application_path();
    if ((image_settings() & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0) {
        build_program_command_line();
    } else {
        build_child_command_line();
    }

    // Suspended until its handle is published: a clean-up that comes in between must
    // either find the child or, having found none, keep it from ever running; a child
    // that ran unseen would outlive the parent with its files deleted under it.
    PROCESS_INFORMATION process;
    start_suspended_process(application, child_command_line, &process);
    started_child = process.hProcess;

    AcquireSRWLockExclusive(&child_process_lock);
    bool refused = child_start_refused;
    if (refused) {
        // Ended before it ran a single instruction of its own, with the code a clean-up
        // ends a child with, so the rest of the run goes on as after such a clean-up.
        SYS(TerminateProcess)(process.hProcess, 0);
    } else {
        child_process = process.hProcess;
        child_published = true;
    }
    ReleaseSRWLockExclusive(&child_process_lock);
    if (refused) {
        SYS(CloseHandle)(process.hThread);
        return false;
    }
    resume_started_process(&process);
    return true;
}

DWORD wait_for_child(void)
{
    DWORD exit_code = wait_for_exit_code(started_child);
    AcquireSRWLockExclusive(&child_process_lock);
    child_process = NULL;
    ReleaseSRWLockExclusive(&child_process_lock);
    SYS(CloseHandle)(started_child);
    started_child = NULL;
    return exit_code;
}
