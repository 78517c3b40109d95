// The run sequence: cached, library or parent mode, each a list of its steps.
#include "launcher/run_sequence.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "base/entry_name_rules.h"
#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/wide_copy.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/library_mode.h"
#include "launcher/program_entry.h"
#include "launcher/session_end.h"
#include "launcher/splash.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "target/cached/cached_directory.h"
#include "target/run_folder/in_use.h"
#include "target/deletion/sweep.h"
#include "target/run_folder/target_directory.h"
#include "target/cached/trusted_chain.h"

// The value of ZORVEL_ONEFILE_DIRECTORY.
static wchar_t directory_value[OWN_PATH_CAPACITY];

static void publish_launcher_directory(void)
{
    bounded_wide_copy(directory_value, OWN_PATH_CAPACITY, get_own_plain_path());
    wchar_t *last = wcsrchr(directory_value, L'\\');
    if (last != NULL) {
        *last = L'\0';
    }
    set_environment_value(ENV_ONEFILE_DIRECTORY, directory_value);
}

// The main entry that runs: a program in a process of its own, which this one waits for
// (leaving console events to it), or the library whose run_code this process calls.
static int run_entry(const wchar_t *folder)
{
    if ((image_settings() & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0) {
        return (int)run_program_entry();
    }
    return run_main_entry(folder);
}

// The folder cached mode unpacks in when its kept folder cannot be used: a sibling of
// the target directory, moved into place once whole.
static wchar_t unpack_directory[WIDE_PATH_CAPACITY];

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

// Cached mode: one process, the splash (if any) shown once it unpacks or the application
// starts. The kept folder is used when it passes its check; else the payload is unpacked
// into a sibling, verified and moved into place first. The reader is released before
// the application runs, and no child, console handler or clean-up takes part. False, before anything is unpacked or
// run, when a level of the folders from the spec's root down may be changed by someone
// else: the run then goes the temporary mode's way (with the splash still up).
static bool run_cached(int *exit_code)
{
    if (!main_check_name_fine()) {
        report_error_and_exit("Error, couldn't decode attached data.");
    }
    start_splash(SPLASH_WHEN_WORK_BEGINS);
    prepare_parent_environment();
    compute_target_directory();
    if (!hold_trusted_chain(target_directory)) {
        return false;
    }
    remove_stale_siblings(target_directory);
    const wchar_t *folder = target_directory;
    if (!cached_directory_usable(target_directory)) {
        show_splash();
        begin_cached_unpack(target_directory, unpack_directory);
        open_payload();
        extract_payload(unpack_directory);
        close_payload();
        folder = finish_cached_unpack(target_directory, unpack_directory);
    }
    if (!hold_used_folder(folder)) {
        return false;
    }
    // The main entry in the folder this run ended up with (not the sibling it was
    // unpacked in), named as the check table's first entry.
    if (image_check_count() == 0) {
        report_error_and_exit("Error, attached data holds no files.");
    }
    bounded_wide_copy(main_entry_path, WIDE_PATH_CAPACITY, folder);
    bounded_wide_append(main_entry_path, WIDE_PATH_CAPACITY, L"\\");
    bounded_wide_append(main_entry_path, WIDE_PATH_CAPACITY, image_check_name(image_check_entry_at(0)));
    publish_launcher_directory();
    set_environment_value(ENV_ORIGINAL_ARGV0, __wargv[0]);
    *exit_code = run_entry(folder);
    return true;
}

// Library mode: the parent has unpacked; only the main entry's name is read, in the
// folder the parent's environment leads to.
static int run_library(void)
{
    compute_target_directory();
    open_payload();
    read_main_entry_path(target_directory);
    return run_entry(target_directory);
}

// Parent mode's first steps once its folder exists: the run marks it as in use (the
// child and what it starts inherit the mark), a fatal end from here on deletes it, a
// child command line too long for the system ends it, and the sweep begins, on a thread
// of its own, while the payload is unpacked.
static void begin_using_folder(void)
{
    mark_target_directory_in_use();
    set_fatal_exit_step(cleanup_after_failure);
    // The first entry's path is known by now, nothing is written yet: a child that could
    // not be started ends the run before the unpack, as a failed start does.
    if (!child_command_line_fits()) {
        report_system_error_and_exit("Error, couldn't launch child", ERROR_FILENAME_EXCED_RANGE);
    }
    start_sweep();
}

// Parent mode: show the splash (if any), unpack, start the child, wait for it, clean up
// after it.
static int run_parent(void)
{
    start_splash(SPLASH_AT_ONCE);
    prepare_parent_environment();
    compute_target_directory();
    if (!SetConsoleCtrlHandler(console_control_handler, /* Add */ TRUE)) {
        report_error_and_exit("Error, failed to register signal handler.");
    }
    start_session_watch();
    open_payload();
    after_folder_made = begin_using_folder;
    extract_payload(target_directory);
    close_payload();
    publish_launcher_directory();
    set_environment_value(ENV_ORIGINAL_ARGV0, __wargv[0]);
    start_child();
    DWORD exit_code = wait_for_child();
    cleanup_once();
    wait_for_sweep();
    return (int)exit_code;
}

int run_launcher(void)
{
    SetDllDirectoryW(L"");
    // API oddity: the runtime's text mode turns every line feed into CR LF on a pipe or
    // file; the messages end in exactly one line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A damaged image (a copy cut short, bytes changed on the way) could name places
    // past its own end; nothing of such a descriptor is used.
    if (!image_descriptor_sound()) {
        report_error_and_exit("Error, couldn't find attached data header.");
    }
    if (image_cached_mode()) {
        // The child of a cached build that gave way: its parent published the per-run
        // values of the default spec, which cached mode never does.
        bool temporary_child = read_environment_value(ENV_ONEFILE_RANDOM) != NULL && detect_parent_instance();
        int exit_code = 0;
        if (!temporary_child && run_cached(&exit_code)) {
            return exit_code;
        }
        use_temporary_mode_instead();
        return temporary_child ? run_library() : run_parent();
    }
    if (detect_parent_instance()) {
        return run_library();
    }
    return run_parent();
}
