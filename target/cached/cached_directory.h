// Cached mode's folder: one unpacked copy per build, kept between starts. It is made
// whole in a sibling of its own and moved into place with one rename, so the folder at
// the final path is always complete; a later start uses it only after checking it.
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include "base/path_spec_format.h"
#include "base/run_status.h"
#include "target/run_folder/target_directory.h"

// Sibling folders are named "<digest>.onefile-<process id>-<token>": an unpack in
// progress, or a folder moved aside to make way for a fresh one.
#define SIBLING_MARK PATH_SPEC_WIDE(CACHED_SIBLING_MARK)

// True when directory can be used as it is: a real folder (no link or junction anywhere
// in it), owned by the current user, open to nobody else (the system account aside),
// holding every entry of the image's check table as a file of its size. Files the
// application added are allowed. Reads no file content.
bool cached_directory_usable(const wchar_t *directory);

// Deletes the siblings beside final_directory whose process no longer runs (what a
// start that was killed or failed while unpacking left), each through the checked,
// handle-based deletion (a folder of another owner is left alone); at most 8 of them
// and a quarter second per call, the rest left to later starts.
void remove_stale_siblings(const wchar_t *final_directory);

// Names a new sibling of final_directory to unpack into in sibling_directory (a wide path
// buffer that lasts until the process ends), creating the folders above it. The sibling
// itself is made, owner-only, by the first entry's extraction. Until finish_cached_unpack
// has returned, a failure must end with abandon_cached_unpack; a killed process leaves
// the sibling to remove_stale_siblings. From here on every file the unpack writes is flushed to
// the disk on the flushing threads (begin_durable_writes).
void begin_cached_unpack(const wchar_t *final_directory, wchar_t *sibling_directory);

// What a failure between begin_cached_unpack and the end of finish_cached_unpack
// leaves to do: the files still being flushed are closed, and the sibling, made is its
// record, is deleted link-safely, so the unfinished sibling never stays.
void abandon_cached_unpack(struct made_folder *made);

// Waits for the files written to reach the disk (a failed flush is
// RUN_STATUS_WRITE_FAILED with the system's code), then moves the finished sibling into place. When another instance was
// first, the usable folder wins and ours is deleted. When the folder in place is
// unusable, what the application added there is linked into ours first (only when it
// was the user's alone and link-free), the old one is checked and deleted through one
// handle (one of another owner only renamed aside) and ours goes in; when it cannot be
// moved, a usable folder in place wins (ours deleted as made, sibling_directory's record,
// by delete_target_directory). *used gets the folder this run uses:
// final_directory, or sibling_directory itself when no folder could be put in place
// (then a later start removes it).
struct run_status finish_cached_unpack(const wchar_t *final_directory, const wchar_t *sibling_directory,
                                       struct made_folder *made, const wchar_t **used);
