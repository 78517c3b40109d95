// The target directory: where it is (expanded from its path spec and made absolute),
// and making a folder there as a new owner-only folder. Deleting it is
// target/deletion/tree_delete.h's, stopping extraction for a clean-up target/deletion/cleanup_gate.h's.
#pragma once

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#include <atomic>

#include "base/capacities.h"
#include "base/path_spec_format.h"
#include "base/run_status.h"
#include "target/run_folder/made_identity.h"

// The path spec of the target directory.
#define TARGET_DIRECTORY_SPEC PATH_SPEC_WIDE(DEFAULT_TARGET_SPEC)

// The folder a run made, as the clean-up on any thread reads it: the deletion removes
// only a folder this process made, never one it found there. Zeroed: none made.
struct made_folder {
    // Set once create_target_directory has made the folder, after path names it.
    std::atomic<bool> made;
    wchar_t path[WIDE_PATH_CAPACITY];
    // The run's in-use mark on it (target/run_folder/in_use.h), or NULL; under Wine on
    // Linux also its lock, an fd that every process of the run inherits, while
    // in_use_locked is set.
    std::atomic<HANDLE> in_use_mark;
    std::atomic<bool> in_use_locked;
    long long in_use_lock;
    // What it was when made (remember_made_directory), for the clean-up's check.
    struct made_identity identity;
};

// The spec this build unpacks by: the one onefile-pack build stored (--target-dir,
// --cache), else TARGET_DIRECTORY_SPEC.
const wchar_t *target_directory_spec(void);

// Expands the spec into directory (a wide path buffer) and makes it absolute, in that
// order, also when the expansion failed: target_directory_spec(), in cached mode with one
// more level, the payload's digest; or, when gave_way (a cached build that gave way to
// the temporary mode), TARGET_DIRECTORY_SPEC without that level. A failed expansion is
// RUN_STATUS_SPEC_FAILED (path: the spec); a failed normalization ends through
// abnormal termination before that.
struct run_status compute_target_directory(wchar_t *directory, bool gave_way);

// Makes directory (a wide path buffer) absolute with GetFullPathNameW, in place. Ends
// the process through abnormal termination when the call fails or the result needs more
// than 4095 units.
void normalize_target_directory(wchar_t *directory);

// Creates every missing folder above path, from the outermost one inwards, owner-only,
// where every level above passes the folder trust rule (target/trust/folder_trust.h); their
// failures show when path itself is made.
void create_folders_above(const wchar_t *path);

// Checks every level from the file system's root down to folder's parent by the folder
// trust rule, making missing ones owner-only, and holds them until the process ends
// (target/trust/folder_trust.h); then makes folder as a new directory, owned by the
// current user, that only that user can enter (under Wine mode 0700 whatever the umask),
// copies its path to made->path, records it (remember_made_directory) and sets
// made->made. A level that fails the rule: RUN_STATUS_FOLDER_NOT_MADE with
// ERROR_ACCESS_DENIED, nothing made; a folder that already exists or cannot be made so:
// the same with the system's code. made stays as it was on failure.
struct run_status create_target_directory(const wchar_t *folder, struct made_folder *made);
