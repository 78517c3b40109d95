// The run sequence: mode, environment, target directory, payload, then child or run_code.
#include "launcher/run_sequence.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/wide_copy.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/library_mode.h"
#include "launcher/program_entry.h"
#include "launcher/session_end.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "target/cached_directory.h"
#include "target/target_directory.h"

// The value of ZORVEL_ONEFILE_DIRECTORY.
static wchar_t directory_value[OWN_PATH_CAPACITY];

static void publish_launcher_directory(void)
{
    bounded_wide_copy(directory_value, OWN_PATH_CAPACITY, get_own_executable_path(false));
    wchar_t *last = wcsrchr(directory_value, L'\\');
    if (last != NULL) {
        *last = L'\0';
    }
    set_environment_value(ENV_ONEFILE_DIRECTORY, directory_value);
}

// Cached mode: one process. The kept folder is used when it passes its check; else the
// payload is unpacked into a sibling, verified and moved into place first. The reader
// is released before the application runs, and no child, console handler or clean-up
// takes part.
static int run_cached(void)
{
    prepare_parent_environment();
    compute_target_directory();
    remove_stale_siblings();
    if (!cached_directory_usable(target_directory)) {
        begin_cached_unpack();
        open_payload();
        extract_payload(false);
        close_payload();
        finish_cached_unpack();
    }
    // The main entry in the folder this run ended up with (not the sibling it was
    // unpacked in), named as the check table's first entry.
    if (image_check_count() == 0) {
        report_error_and_exit("Error, attached data holds no files.");
    }
    bounded_wide_copy(main_entry_path, WIDE_PATH_CAPACITY, target_directory);
    bounded_wide_append(main_entry_path, WIDE_PATH_CAPACITY, L"\\");
    bounded_wide_append(main_entry_path, WIDE_PATH_CAPACITY, image_check_name(image_check_entry_at(0)));
    publish_launcher_directory();
    set_environment_value(ENV_ORIGINAL_ARGV0, __wargv[0]);
    // A program main runs from the kept folder in a process of its own; this one stays
    // to pass its exit code on (and leaves console events to it).
    if ((image_settings() & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0) {
        return (int)run_program_entry();
    }
    return run_main_entry();
}

int run_launcher(void)
{
    SetDllDirectoryW(L"");
    // API oddity: the runtime's text mode turns every line feed into CR LF on a pipe or
    // file; the messages end in exactly one line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (image_cached_mode()) {
        return run_cached();
    }
    bool library_mode = detect_parent_instance();
    if (!library_mode) {
        prepare_parent_environment();
    }
    compute_target_directory();
    if (!library_mode && !SetConsoleCtrlHandler(console_control_handler, /* Add */ TRUE)) {
        report_error_and_exit("Error, failed to register signal handler.");
    }
    if (!library_mode) {
        start_session_watch();
    }
    open_payload();
    if (library_mode) {
        extract_payload(true);
        if ((image_settings() & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0) {
            return (int)run_program_entry();
        }
        return run_main_entry();
    }
    extract_payload(false);
    close_payload();
    publish_launcher_directory();
    set_environment_value(ENV_ORIGINAL_ARGV0, __wargv[0]);
    DWORD exit_code = launch_child_and_wait();
    wait_for_sweep();
    return (int)exit_code;
}
