// The target directory: where it is (expanded from its path spec and made absolute),
// and making a folder there as a new owner-only folder. Deleting it is
// target/deletion/tree_delete.h's, stopping extraction for a clean-up target/deletion/cleanup_gate.h's.
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include <atomic>

#include "base/capacities.h"
#include "base/path_spec_format.h"

// The path spec of the target directory.
#define TARGET_DIRECTORY_SPEC PATH_SPEC_WIDE(DEFAULT_TARGET_SPEC)

// Filled by compute_target_directory, once per run and by nothing else; final before
// the console handler is registered. The run's steps take it, or the folder cached mode
// unpacks in, as a parameter.
extern wchar_t target_directory[WIDE_PATH_CAPACITY];

// Set once create_target_directory has made a folder, which made_directory then names;
// the deletion removes only a folder this process made, never one it found there.
extern std::atomic<bool> target_directory_created;
extern wchar_t made_directory[WIDE_PATH_CAPACITY];

// The spec this build unpacks by: the one onefile-pack build stored (--target-dir,
// --cache), else TARGET_DIRECTORY_SPEC; TARGET_DIRECTORY_SPEC also once cached mode has
// given way (use_temporary_mode_instead).
const wchar_t *target_directory_spec(void);

// Cached mode gives way to the temporary mode for the rest of the process: the default
// spec, without the digest level.
void use_temporary_mode_instead(void);

// Expands target_directory_spec() into target_directory (in cached mode with one more
// level, the payload's digest) and makes it absolute, in that order, also when the
// expansion failed. A failed expansion then ends with the spec
// message and abnormal termination (report_spec_failure_and_abort); a failed
// normalization ends through abnormal termination before that.
void compute_target_directory(void);

// Makes directory (a wide path buffer) absolute with GetFullPathNameW, in place. Ends
// the process through abnormal termination when the call fails or the result needs more
// than 4095 units.
void normalize_target_directory(wchar_t *directory);

// Creates every missing folder above path, from the outermost one inwards, owner-only,
// where every level above passes the folder trust rule (target/folder_trust.h); their
// failures show when path itself is made.
void create_folders_above(const wchar_t *path);

// What a run does as soon as its own folder exists, before anything is written into it
// (parent mode: the in-use mark and the sweep, which may free space the unpack needs).
// NULL: nothing (cached mode's sibling). Set before the unpack, on the thread that
// unpacks.
extern void (*after_folder_made)(void);

// Checks every level from the file system's root down to folder's parent by the folder
// trust rule, making missing ones owner-only, and holds them until the process ends
// (target/folder_trust.h); then makes folder as a new directory, owned by the current
// user, that only that user can enter (under Wine mode 0700 whatever the umask), copies
// its path to made_directory, sets target_directory_created and runs after_folder_made.
// When a level fails the rule ends with "Error, couldn't create target directory." and
// ERROR_ACCESS_DENIED (exit 2) having made nothing; when the folder already exists or
// cannot be made so, the same message with the system's code.
void create_target_directory(const wchar_t *folder);
