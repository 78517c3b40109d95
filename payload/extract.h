// File extraction: payload entries become files below a run's folder. Every failure
// comes back as a status (base/run_status.h); nothing here ends the process.
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include "base/capacities.h"
#include "base/run_status.h"
#include "base/x86_unfilter.h"
#include "payload/reader.h"
#include "target/run_folder/target_directory.h"

// ENTRY_NAME_CAPACITY comes from the payload format.

// Bytes passed from the reader to one WriteFile call at most.
#define COPY_BUFFER_SIZE 32768

// Directories remembered as existing, the profile folder first.
#define CREATED_DIRECTORIES_CAPACITY 1024

// The directories a walk knows to exist, the profile folder first: heap copies, kept
// for the process's life.
struct directory_cache {
    wchar_t *directories[CREATED_DIRECTORIES_CAPACITY];
    int count;
};

// One walk over the archive: what it reads from, where it writes, and its buffers.
// The caller fills the first five fields (start_extraction) and keeps the value for
// the walk's length; the rest is the walk's own.
struct extraction {
    struct payload_reader *reader;
    // The folder the entries go into: made, as a new owner-only folder, at the first
    // entry, and recorded in *made for the clean-up.
    const wchar_t *folder;
    struct made_folder *made;
    // Gets folder, "\" and the first entry's name (the main entry); "" before it.
    wchar_t *main_entry_path;  // WIDE_PATH_CAPACITY units
    // What the run does as soon as folder exists, before anything is written into it
    // (parent mode: the in-use mark, the sweep, the child's command line measured);
    // NULL: nothing. A failure it returns ends the walk with it.
    struct run_status (*after_folder_made)(void *context);
    void *context;

    wchar_t entry_name[ENTRY_NAME_CAPACITY];
    // The entry at hand: its path, as a failure to open it names it.
    wchar_t entry_path[WIDE_PATH_CAPACITY];
    unsigned char copy_buffer[COPY_BUFFER_SIZE + X86_UNFILTER_CARRY_MAX];
    struct x86_unfilter_state unfilter_state;
    // A split x86 image's output: what its reverse writes while it reads copy_buffer.
    unsigned char split_buffer[COPY_BUFFER_SIZE];
    struct x86_unsplit_state unsplit_state;
    // Kept by start_extraction: a second walk of the process knows what the first made.
    struct directory_cache cache;
};

// Fills extraction's first fields, with no folder-made step; main_entry_path is emptied.
void start_extraction(struct extraction *extraction, struct payload_reader *reader, const wchar_t *folder,
                      struct made_folder *made, wchar_t *main_entry_path);

// Library mode's walk: reads the first entry's name and stores folder, "\" and that
// name in main_entry_path, reading nothing more and making nothing. An archive without
// any entry is RUN_STATUS_NO_FILES (or RUN_STATUS_DAMAGED when the frame after the end
// marker is not intact), a name that breaks the entry name rule RUN_STATUS_DAMAGED.
struct run_status read_main_entry_path(struct extraction *extraction);

// Writes every entry of the payload archive as folder, "\" and its name, the first one's
// path also going to main_entry_path; folder itself is made (create_target_directory)
// at the first entry, then after_folder_made runs. Reads the end marker and then has
// the rest of the frame verified (verify_payload_end: the frame ends there) before it
// returns RUN_STATUS_OK. Failures:
// - the reader's (RUN_STATUS_DAMAGED, RUN_STATUS_CUT_SHORT), and RUN_STATUS_DAMAGED for
//   a name that breaks the entry name rule (base/entry_name_rules.h), also one longer
//   than the entry name buffer holds: nothing is made for it;
// - RUN_STATUS_NO_FILES for an archive without any entry;
// - RUN_STATUS_PATH_TOO_LONG for an entry path that does not fit, before it is used;
// - create_target_directory's, and after_folder_made's;
// - RUN_STATUS_OPEN_FAILED (path: entry_path) for a file that cannot be opened,
//   RUN_STATUS_WRITE_FAILED with the system's code for one that cannot be written;
// - once a clean-up has begun (target_writes_stopped) no entry or folder is made any
//   more: after that clean-up has ended, the first entry is RUN_STATUS_STOPPED, a later
//   one the open failure of its path.
// A failure that a damaged frame may have caused (no entry, a file that cannot be
// opened) is RUN_STATUS_DAMAGED when the frame is damaged. No file stays open.
struct run_status extract_payload(struct extraction *extraction);

// Makes sure the directory that holds path exists, creating missing ones from the
// outermost inwards. True when path has no parent part or the parent exists at the end.
bool create_parent_directories(struct directory_cache *cache, const wchar_t *path);

// True when directory is in cache, a bare drive, or CreateDirectoryW makes it or reports
// ERROR_ALREADY_EXISTS; the first call caches the "{HOME}" expansion first (a failed
// expansion only leaves the cache unseeded). False on any other failure; nothing is
// cached then.
bool create_directory_cached(struct directory_cache *cache, const wchar_t *directory);
