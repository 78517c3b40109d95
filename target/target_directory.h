// The target directory: where it is (expanded from its path spec and made absolute),
// making it as a new owner-only folder, and deleting it link-safely. Its one home.
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include <atomic>

#include "base/capacities.h"
#include "base/path_spec_format.h"

// The path spec of the target directory.
#define TARGET_DIRECTORY_SPEC PATH_SPEC_WIDE(DEFAULT_TARGET_SPEC)

// Deletion attempts after the first one, and the pause before each.
#define DELETION_RETRIES 20
#define DELETION_RETRY_PAUSE_MS 100

// Filled by compute_target_directory, once per run and by nothing else; final before
// the console handler is registered. The run's steps take it, or the folder cached mode
// unpacks in, as a parameter.
extern wchar_t target_directory[WIDE_PATH_CAPACITY];

// Set once create_target_directory has made a folder, which made_directory then names;
// the deletion removes only a folder this process made, never one it found there.
extern std::atomic<bool> target_directory_created;
extern wchar_t made_directory[WIDE_PATH_CAPACITY];

// The spec this build unpacks by: the one onefile-pack build stored (--target-dir,
// --cache), else TARGET_DIRECTORY_SPEC.
const wchar_t *target_directory_spec(void);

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

// Makes folder as a new directory that only the current user can read and write,
// copies its path to made_directory and sets target_directory_created. When it already
// exists or cannot be made so, ends with "Error, couldn't create target directory." and
// the system's code (exit 2).
void create_target_directory(const wchar_t *folder);

// When this process made a folder (made_directory): removes every link in its tree as a
// link (never what it points to), deletes entries too long for the shell itself, then
// deletes the rest through the shell, retrying up to DELETION_RETRIES times
// DELETION_RETRY_PAUSE_MS apart while it still exists. A link, or an entry that may be
// one, that cannot be removed keeps the tree; any other entry that cannot be deleted
// stays alone. Safe to call from two threads at once. Reports nothing and never ends
// the process.
void delete_target_directory(void);

// The same link-safe deletion for folder, any absolute folder path of at most 4095
// units, with retries attempts after the first while it still exists.
void delete_directory_tree(const wchar_t *folder, int retries);

// --- Extraction against the clean-up ---
// The clean-up stops extraction before it deletes: an entry or folder made behind its
// walk could be a path too long for the shell, or a file no deletion would see.

// How long a clean-up waits for the entry being written to be finished.
#define ENTRY_FINISH_WAIT_MS 2000

// Set by the first begin_target_cleanup; from then on extraction makes nothing.
extern std::atomic<bool> target_writes_stopped;

// Extraction brackets each entry with these. begin_target_write is false once a
// clean-up has begun: the entry must then be left unwritten.
bool begin_target_write(void);
void end_target_write(void);

// Every clean-up brackets its work with these; clean-ups may overlap. The first sets
// target_writes_stopped, and each waits up to ENTRY_FINISH_WAIT_MS for the entry in
// progress to be finished (so that a write that began before the stop does not make a
// path behind the walk; bounded, since the process may be ended soon after an event).
void begin_target_cleanup(void);
void end_target_cleanup(void);

// Returns once no clean-up is running; extraction that has been stopped waits here
// before it ends the process, which would cut the deletion short.
void wait_for_target_cleanups(void);
