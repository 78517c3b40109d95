// Inside the target folder only: what the deletion's link walk and its Wine-only half
// share.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <windows.h>

#include "base/capacities.h"
#include "target/deletion/aside_delete.h"

// A final path: the "\\?\" prefix, a path of up to a wide path buffer's length, and the
// longer forms that short names and mapped folders expand to.
#define FINAL_PATH_CAPACITY (2 * WIDE_PATH_CAPACITY)

// Result of removing an entry as a link.
enum link_removal { LINK_REMOVED, NOT_A_LINK, LINK_STAYS };

enum final_path_result {
    FINAL_PATH_FOUND,
    // Nothing is there (the system said so right away).
    FINAL_PATH_ABSENT,
    // Something may be there, but what it is could not be established.
    FINAL_PATH_UNKNOWN
};

// The final path of path itself (a link is opened as the link where the system allows
// it) into buffer, and its attributes unless attributes is NULL. Every system error code
// is taken right after the call that failed.
enum final_path_result final_path_of(const wchar_t *path, wchar_t *buffer, DWORD capacity, DWORD *attributes);

// True when the process runs under Wine, on any host.
bool running_on_wine(void);

// True when the process runs under Wine on a Linux host (see wine_links.cpp).
bool running_on_wine_linux(void);

// Under Wine on Linux: does the folder at path hold a Unix symbolic link directly in
// it? Wine shows a link to a file as a plain file, so a check for links reads the Unix
// folder itself. True also when the folder cannot be read that way.
bool wine_folder_holds_link(const wchar_t *path);

// Under Wine on Linux: empties the open Unix folder fd, relative to it and never through
// a link (openat(2) with O_NOFOLLOW, a link or file removed with unlinkat(2) as a name),
// each entry counted against budget (NULL: no limit), at most UNIX_WALK_DEPTH_LIMIT
// levels deep. With windows_path (the folder's Windows path in a buffer of capacity
// units, which the walk extends and restores) a file that a process holds open without
// sharing its deletion stays, as it would on Windows: a Unix unlink knows nothing of
// Windows sharing. True when nothing is left in the folder.
#define UNIX_WALK_DEPTH_LIMIT 256
bool wine_empty_unix_folder(int fd, wchar_t *windows_path, size_t capacity, struct deletion_budget *budget);
