// Child process launch and the child handle shared with the console handler.
#include "launcher/child.h"

#include "base/fatal.h"
#include "base/system_calls.h"
#include "base/wide_copy.h"
#include "launcher/process_start.h"
#include "launcher/run.h"
#include "paths/own_path.h"
#include "target/run_folder/in_use.h"

// Whether count more units and the terminator fit; false (noted or fatal) when not.
static bool room_for(struct child_state *child, size_t count)
{
    if (child->command_line_length + count < CHILD_COMMAND_LINE_CAPACITY) {
        return true;
    }
    if (!child->measuring_only) {
        terminate_abnormally();
    }
    child->line_overflowed = true;
    return false;
}

static bool needs_quotes(const wchar_t *argument)
{
    return argument[0] == L'\0' || wcspbrk(argument, L" \t\n\v\"") != NULL;
}

static void append_unit(struct child_state *child, wchar_t unit)
{
    if (!room_for(child, 1)) {
        return;
    }
    child->command_line[child->command_line_length++] = unit;
    child->command_line[child->command_line_length] = L'\0';
}

static void append_text(struct child_state *child, const wchar_t *text)
{
    if (!room_for(child, wcslen(text))) {
        return;
    }
    wchar_t *end = child->command_line + child->command_line_length;
    bounded_wide_copy(end, CHILD_COMMAND_LINE_CAPACITY - child->command_line_length, text);
    child->command_line_length += wcslen(end);
}

static void append_backslashes(struct child_state *child, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        append_unit(child, L'\\');
    }
}

static void append_quoted(struct child_state *child, const wchar_t *argument)
{
    append_unit(child, L'"');
    const wchar_t *p = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*p == L'\\') {
            backslashes++;
            p++;
        }
        if (*p == L'\0') {
            append_backslashes(child, 2 * backslashes);
            append_unit(child, L'"');
            return;
        }
        if (*p == L'"') {
            append_backslashes(child, 2 * backslashes + 1);
        } else {
            append_backslashes(child, backslashes);
        }
        append_unit(child, *p);
        p++;
    }
}

const wchar_t *child_application_path(const struct launcher_run *run)
{
    if (run->main_is_program) {
        return run->main_entry_path;
    }
    return get_own_module_path_whole();
}

wchar_t *build_child_command_line(struct launcher_run *run)
{
    struct child_state *child = &run->child;
    child->command_line[0] = L'\0';
    child->command_line_length = 0;
    int count = 0;
    // The array is never released: it lives as long as the process.
    wchar_t **arguments = shell_command_line_to_argv(SYS(GetCommandLineW)(), &count);
    if (arguments == NULL) {
        terminate_abnormally();
    }
    const wchar_t *application = child_application_path(run);
    if (count > 0) {
        arguments[0] = (wchar_t *)application;
    }
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            append_unit(child, L' ');
        }
        if (needs_quotes(arguments[i])) {
            append_quoted(child, arguments[i]);
        } else {
            append_text(child, arguments[i]);
        }
    }
    return child->command_line;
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

wchar_t *build_program_command_line(struct launcher_run *run)
{
    struct child_state *child = &run->child;
    child->command_line[0] = L'\0';
    child->command_line_length = 0;
    if (needs_quotes(run->main_entry_path)) {
        append_quoted(child, run->main_entry_path);
    } else {
        append_text(child, run->main_entry_path);
    }
    append_text(child, after_first_argument(SYS(GetCommandLineW)()));
    return child->command_line;
}

wchar_t *build_run_command_line(struct launcher_run *run)
{
    return run->main_is_program ? build_program_command_line(run) : build_child_command_line(run);
}

bool child_command_line_fits(struct launcher_run *run)
{
    run->child.measuring_only = true;
    run->child.line_overflowed = false;
    build_run_command_line(run);
    run->child.measuring_only = false;
    return !run->child.line_overflowed;
}

struct run_status start_child(struct launcher_run *run, bool *started)
{
    struct child_state *child = &run->child;
    *started = false;
    const wchar_t *application = child_application_path(run);
    build_run_command_line(run);

    // Suspended until its handle is published: a clean-up that comes in between must
    // either find the child or, having found none, keep it from ever running; a child
    // that ran unseen would outlive the parent with its files deleted under it.
    PROCESS_INFORMATION process;
    inherit_in_use_lock(&run->made, /* inherited */ true);
    struct run_status status = start_suspended_process(application, child->command_line, &process);
    inherit_in_use_lock(&run->made, /* inherited */ false);
    if (!run_status_ok(status)) {
        return status;
    }
    child->started = process.hProcess;

    AcquireSRWLockExclusive(&child->lock);
    bool refused = child->start_refused;
    if (refused) {
        // Ended before it ran a single instruction of its own, with the code a clean-up
        // ends a child with, so the rest of the run goes on as after such a clean-up.
        SYS(TerminateProcess)(process.hProcess, 0);
    } else {
        child->process = process.hProcess;
        child->published = true;
    }
    ReleaseSRWLockExclusive(&child->lock);
    if (refused) {
        SYS(CloseHandle)(process.hThread);
        return run_ok();
    }
    status = resume_started_process(&process);
    *started = run_status_ok(status);
    return status;
}

DWORD wait_for_child(struct launcher_run *run)
{
    struct child_state *child = &run->child;
    DWORD exit_code = wait_for_exit_code(child->started);
    AcquireSRWLockExclusive(&child->lock);
    child->process = NULL;
    ReleaseSRWLockExclusive(&child->lock);
    SYS(CloseHandle)(child->started);
    child->started = NULL;
    return exit_code;
}
