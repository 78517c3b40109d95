// File extraction: payload entries become files below the target directory.
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include "base/capacities.h"

// ENTRY_NAME_CAPACITY comes from the payload format.

// Bytes passed from the reader to one WriteFile call at most.
#define COPY_BUFFER_SIZE 32768

// Directories remembered as existing, the profile folder first.
#define CREATED_DIRECTORIES_CAPACITY 1024

// Full path of the first payload entry, the main entry (a library, or a program).
extern wchar_t main_entry_path[WIDE_PATH_CAPACITY];

extern wchar_t entry_name[ENTRY_NAME_CAPACITY];
extern wchar_t entry_path[WIDE_PATH_CAPACITY];
extern wchar_t *created_directories[CREATED_DIRECTORIES_CAPACITY];
extern int created_directory_count;

// Library mode's walk: reads the first entry's name and stores folder, "\" and that
// name in main_entry_path, reading nothing more. An archive without any entry ends with
// "Error, attached data holds no files." (exit code 2), and a name that breaks the entry
// name rule ends through refuse_payload, as in extract_payload.
void read_main_entry_path(const wchar_t *folder);

// Writes every entry of the payload archive as folder, "\" and its name, the first one's
// path also going to main_entry_path; folder itself is made (create_target_directory)
// at the first entry. Reads the end marker and then has the rest of the frame verified
// (verify_payload_end: the frame ends there) before it returns. An archive without any
// entry ends with "Error, attached data holds no files." (exit code 2). A name that
// breaks the entry name rule (base/entry_name_rules.h), also one longer than the entry
// name buffer holds, is damage: nothing is made for it, and refuse_payload ends the
// process. Once a clean-up has begun
// (target_writes_stopped) no entry or folder is made any more: the entry at hand ends,
// after the clean-up, with the open failure of its path. Every other failure ends the
// process (see report_* in fatal.h); one that a damaged frame may have caused (no entry,
// a file that cannot be opened) is reported as the decode error when the frame is
// damaged.
void extract_payload(const wchar_t *folder);

// Makes sure the directory that holds path exists, creating missing ones from the
// outermost inwards. True when path has no parent part or the parent exists at the end.
bool create_parent_directories(const wchar_t *path);

// True when directory is cached, a bare drive, or CreateDirectoryW makes it or reports
// ERROR_ALREADY_EXISTS; the first call caches the "{HOME}" expansion first (its failure
// ends with the spec message). False on any other failure; nothing is cached then.
bool create_directory_cached(const wchar_t *directory);
