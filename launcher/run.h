// The run: everything one start of the launcher decides, finds and holds, in one value
// that run_launcher builds and every step takes. The threads that serve the run (the
// console handler, the session watch, the splash, the sweep) are handed it, or their
// part of it, once when they start; in-process tests make a fresh one per case.
#pragma once

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#include <atomic>

#include "base/capacities.h"
#include "launcher/child.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "target/run_folder/target_directory.h"

enum run_mode {
    RUN_MODE_PARENT,   // unpacks into a fresh folder, starts the child, cleans up
    RUN_MODE_LIBRARY,  // the parent's child: runs the main entry from the parent's folder
    RUN_MODE_CACHED,   // one kept folder, the application in this process
};

// The clean-up the run has registered for a failure: what the one failure path
// (launcher/run_failure.h) does before the process ends.
enum run_cleanup {
    RUN_CLEANUP_NONE,
    // Parent mode once its folder exists: the folder goes (cleanup_after_failure).
    RUN_CLEANUP_RUN_FOLDER,
    // Cached mode while it unpacks into a sibling: the sibling goes
    // (abandon_cached_unpack).
    RUN_CLEANUP_UNFINISHED_SIBLING,
};

struct launcher_run {
    enum run_mode mode;
    // Whether the main entry is a program (.exe) rather than a DLL exporting run_code:
    // decided once, from the image's settings, when the run is made.
    bool main_is_program;
    // A cached build's run after cached mode gave way (a level of its folders may be
    // changed by someone else): it unpacks by the default spec, as a default build.
    bool gave_way;
    enum run_cleanup cleanup;

    // The folder from the build's path spec (compute_target_directory).
    wchar_t target_directory[WIDE_PATH_CAPACITY];
    // Cached mode: the sibling it unpacks in when the kept folder cannot be used.
    wchar_t unpack_directory[WIDE_PATH_CAPACITY];
    // The main entry's full path: in the folder the run unpacked, found or was led to.
    wchar_t main_entry_path[WIDE_PATH_CAPACITY];
    // The folder this run made, as its clean-up deletes it.
    struct made_folder made;

    struct payload_reader reader;
    struct extraction extraction;

    // The child (or the program main entry) and its command line.
    struct child_state child;
    // Set once a clean-up holds the target directory's clean-up lock.
    std::atomic<bool> cleanup_begun;
};

// Starts run over as a fresh process has it: every field zero, the mode and the main
// entry's kind as given, an unlocked child lock.
void make_run(struct launcher_run *run, enum run_mode mode, bool main_is_program);
