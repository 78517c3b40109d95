// Inside the target folder only: what the deletion's link walk and its Wine-only half
// share.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <windows.h>

#include "base/capacities.h"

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

// Starts a walk below root (root_length units, whose final path is root_final_path).
// True when the process runs under Wine, on any host: then every entry of the walk goes
// through wine_remove_if_link. The texts must outlive the walk.
bool wine_link_walk_begin(const wchar_t *root_final_path, size_t root_length);

// Under Wine: is the entry at path (attributes from the walk; is_root for the walk's
// root itself) a link, and if so remove it as one. NOT_A_LINK only when that is certain
// enough to look inside; LINK_STAYS when it may be a link and could not be removed
// (always so where the host offers no way to remove a Unix link alone).
enum link_removal wine_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root);


// True when the process runs under Wine, on any host.
bool running_on_wine(void);

// True when the process runs under Wine on a Linux host (see wine_links.cpp).
bool running_on_wine_linux(void);

// Under Wine on Linux: does the folder at path hold a Unix symbolic link directly in
// it? Wine shows a link to a file as a plain file, so a check for links reads the Unix
// folder itself. True also when the folder cannot be read that way.
bool wine_folder_holds_link(const wchar_t *path);
