// The run sequence: cached, library or parent mode, each a list of its steps.
#include "launcher/run_sequence.h"
#include "base/system_calls.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "base/entry_name_rules.h"
#include "base/image_descriptor.h"
#include "base/wide_copy.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/library_mode.h"
#include "launcher/program_entry.h"
#include "launcher/run.h"
#include "launcher/run_failure.h"
#include "launcher/session_end.h"
#include "launcher/splash.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "target/cached/cached_directory.h"
#include "target/cached/trusted_chain.h"
#include "target/deletion/sweep.h"
#include "target/run_folder/in_use.h"
#include "target/run_folder/target_directory.h"

// ZORVEL_ONEFILE_DIRECTORY: the folder the launcher lies in.
static void publish_launcher_directory(void)
{
    wchar_t directory_value[OWN_PATH_CAPACITY];
    bounded_wide_copy(directory_value, OWN_PATH_CAPACITY, get_own_plain_path());
    wchar_t *last = wcsrchr(directory_value, L'\\');
    if (last != NULL) {
        *last = L'\0';
    }
    set_environment_value(ENV_ONEFILE_DIRECTORY, directory_value);
}

// The run of this process: static, since it outlives every step and the threads that
// serve it; built by run_launcher.
static struct launcher_run the_run;

// The main entry that runs: a program in a process of its own, which this one waits for
// (leaving console events to it), or the library whose run_code this process calls.
static struct run_status run_entry(struct launcher_run *run, const wchar_t *folder, int *exit_code)
{
    if (run->main_is_program) {
        DWORD program_code = 0;
        struct run_status status = run_program_entry(run, &program_code);
        *exit_code = (int)program_code;
        return status;
    }
    return run_main_entry(folder, run->main_entry_path, exit_code);
}

// The check table's first name becomes the path that is loaded or started, and the
// table is as untrusted as the payload (a forged or damaged one could name
// "..\x.dll"): it must keep to the entry name rule too, checked before anything is made.
static bool main_check_name_fine(void)
{
    if (image_check_count() == 0) {
        return true;
    }
    const wchar_t *name = image_check_name(image_check_entry_at(0));
    size_t length = wcsnlen(name, ENTRY_NAME_CAPACITY);
    return length < ENTRY_NAME_CAPACITY && check_entry_name(name, length).fault == ENTRY_NAME_FINE;
}

// Ends the run through its failure path unless status is fine.
static void require(struct launcher_run *run, struct run_status status)
{
    if (!run_status_ok(status)) {
        end_run(run, status);
    }
}

// Cached mode's unpack into a sibling of the kept folder, verified and moved into place
// first; *folder gets the folder this run uses. From its start until it has succeeded,
// a failure (which the caller ends the run with) deletes the sibling.
static struct run_status unpack_cached(struct launcher_run *run, const wchar_t **folder)
{
    show_splash();
    begin_cached_unpack(run->target_directory, run->unpack_directory);
    run->cleanup = RUN_CLEANUP_UNFINISHED_SIBLING;
    struct run_status status = open_payload(&run->reader);
    if (!run_status_ok(status)) {
        return status;
    }
    start_extraction(&run->extraction, &run->reader, run->unpack_directory, &run->made, run->main_entry_path);
    status = extract_payload(&run->extraction);
    if (!run_status_ok(status)) {
        return status;
    }
    close_payload(&run->reader);
    status = finish_cached_unpack(run->target_directory, run->unpack_directory, &run->made, folder);
    if (run_status_ok(status)) {
        run->cleanup = RUN_CLEANUP_NONE;
    }
    return status;
}

// Cached mode: one process, the splash (if any) shown once it unpacks or the application
// starts. The kept folder is used when it passes its check; else the payload is unpacked
// into a sibling, verified and moved into place first. The reader is released before
// the application runs, and no child, console handler or clean-up takes part. False,
// before anything is unpacked or run, when a level of the folders from the spec's root
// down may be changed by someone else: the run then goes the temporary mode's way (with
// the splash still up).
static bool run_cached(struct launcher_run *run, int *exit_code)
{
    if (!main_check_name_fine()) {
        end_run(run, run_failed(RUN_STATUS_DAMAGED));
    }
    start_splash(SPLASH_WHEN_WORK_BEGINS);
    prepare_parent_environment();
    require(run, compute_target_directory(run->target_directory, run->gave_way));
    if (!hold_trusted_chain(run->target_directory)) {
        return false;
    }
    remove_stale_siblings(run->target_directory);
    const wchar_t *folder = run->target_directory;
    if (!cached_directory_usable(run->target_directory)) {
        require(run, unpack_cached(run, &folder));
    }
    if (!hold_used_folder(folder)) {
        return false;
    }
    // The main entry in the folder this run ended up with (not the sibling it was
    // unpacked in), named as the check table's first entry.
    if (image_check_count() == 0) {
        end_run(run, run_failed(RUN_STATUS_NO_FILES));
    }
    bounded_wide_copy(run->main_entry_path, WIDE_PATH_CAPACITY, folder);
    bounded_wide_append(run->main_entry_path, WIDE_PATH_CAPACITY, L"\\");
    bounded_wide_append(run->main_entry_path, WIDE_PATH_CAPACITY, image_check_name(image_check_entry_at(0)));
    publish_launcher_directory();
    set_environment_value(ENV_ORIGINAL_ARGV0, __wargv[0]);
    require(run, run_entry(run, folder, exit_code));
    return true;
}

// Library mode: the parent has unpacked; only the main entry's name is read, in the
// folder the parent's environment leads to.
static int run_library(struct launcher_run *run)
{
    require(run, compute_target_directory(run->target_directory, run->gave_way));
    require(run, open_payload(&run->reader));
    start_extraction(&run->extraction, &run->reader, run->target_directory, &run->made, run->main_entry_path);
    require(run, read_main_entry_path(&run->extraction));
    int exit_code = 0;
    require(run, run_entry(run, run->target_directory, &exit_code));
    return exit_code;
}

// Parent mode's first steps once its folder exists: the run marks it as in use (the
// child and what it starts inherit the mark), a failure from here on deletes it, a
// child command line too long for the system ends it, and the sweep begins, on a thread
// of its own, while the payload is unpacked.
static struct run_status begin_using_folder(void *context)
{
    struct launcher_run *run = (struct launcher_run *)context;
    mark_target_directory_in_use(&run->made);
    run->cleanup = RUN_CLEANUP_RUN_FOLDER;
    // The first entry's path is known by now, nothing is written yet: a child that could
    // not be started ends the run before the unpack, as a failed start does.
    if (!child_command_line_fits(run)) {
        return run_failed_with_code(RUN_STATUS_LAUNCH_FAILED, ERROR_FILENAME_EXCED_RANGE);
    }
    start_sweep();
    return run_ok();
}

// Parent mode: show the splash (if any), unpack, start the child, wait for it, clean up
// after it.
static int run_parent(struct launcher_run *run)
{
    start_splash(SPLASH_AT_ONCE);
    prepare_parent_environment();
    require(run, compute_target_directory(run->target_directory, run->gave_way));
    if (!watch_console_events(run)) {
        end_run(run, run_failed(RUN_STATUS_NO_HANDLER));
    }
    start_session_watch(run);
    // While the session thread loads shell32, which the main thread's next loader call
    // waits for.
    look_for_leftovers();
    require(run, open_payload(&run->reader));
    start_extraction(&run->extraction, &run->reader, run->target_directory, &run->made, run->main_entry_path);
    run->extraction.after_folder_made = begin_using_folder;
    run->extraction.context = run;
    require(run, extract_payload(&run->extraction));
    close_payload(&run->reader);
    publish_launcher_directory();
    set_environment_value(ENV_ORIGINAL_ARGV0, __wargv[0]);
    bool started = false;
    require(run, start_child(run, &started));
    DWORD exit_code = wait_for_child(run);
    cleanup_once(run);
    wait_for_sweep();
    return (int)exit_code;
}

int run_launcher(void)
{
    SYS(SetDllDirectoryW)(L"");
    // API oddity: the runtime's text mode turns every line feed into CR LF on a pipe or
    // file; the messages end in exactly one line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    struct launcher_run *run = &the_run;
    // A damaged image (a copy cut short, bytes changed on the way) could name places
    // past its own end; nothing of such a descriptor is used, its settings included.
    if (!image_descriptor_sound()) {
        make_run(run, RUN_MODE_PARENT, false);
        end_run(run, run_failed(RUN_STATUS_NO_HEADER));
    }
    bool main_is_program = (image_settings() & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0;
    if (image_cached_mode()) {
        // The child of a cached build that gave way: its parent published the per-run
        // values of the default spec, which cached mode never does.
        bool temporary_child = read_environment_value(ENV_ONEFILE_RANDOM) != NULL && detect_parent_instance();
        int exit_code = 0;
        if (!temporary_child) {
            make_run(run, RUN_MODE_CACHED, main_is_program);
            if (run_cached(run, &exit_code)) {
                return exit_code;
            }
        }
        make_run(run, temporary_child ? RUN_MODE_LIBRARY : RUN_MODE_PARENT, main_is_program);
        run->gave_way = true;
        return temporary_child ? run_library(run) : run_parent(run);
    }
    if (detect_parent_instance()) {
        make_run(run, RUN_MODE_LIBRARY, main_is_program);
        return run_library(run);
    }
    make_run(run, RUN_MODE_PARENT, main_is_program);
    return run_parent(run);
}
