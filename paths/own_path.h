// The launcher's own path, plain and resolved: the process's one cache of it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>
#include <windows.h>

#include "base/capacities.h"

// The process's one cache of its own path: the image a process runs never changes, and
// every run, its child's command line and its parent check read it. plain is the own
// path as GetModuleFileNameW reports it, empty until first requested (also the child's
// application name and first argument); plain_cut, whether that filled the whole buffer
// and so may have cut the path; resolved, its resolved form, empty until requested.
struct own_path_cache {
    wchar_t plain[OWN_PATH_CAPACITY];
    bool plain_cut;
    wchar_t resolved[OWN_PATH_CAPACITY];
};
extern struct own_path_cache own_path_cache;

// The own executable path as GetModuleFileNameW reports it, filled on first request and
// cached for the process (own_path_cache.plain). When that query fails the empty text is
// returned and the next request queries again.
const wchar_t *get_own_plain_path(void);

// The own executable path in resolved form (the final path, its directory part in short
// form), filled and cached the same way in a cache of its own.
const wchar_t *get_own_resolved_path(void);

// The plain own path for starting the child: ends the process through abnormal
// termination when it cannot be had, or when the system had to cut it (a cut path would
// start some other file, or none).
const wchar_t *get_own_module_path_whole(void);

// Replaces path (capacity units) by the final path of the file it names, with "\\?\" taken
// off drive paths and "\\?\UNC\" turned into "\\". Left unchanged when the file cannot
// be opened; ends the process when the final path does not fit.
void resolve_final_path(wchar_t *path, size_t capacity);

// Replaces the part before the last backslash by its short form, keeping the file name
// (a path without backslash is shortened whole). Unchanged where no short form can be
// had; ends the process when a copy does not fit or memory runs out.
void shorten_directory_part(wchar_t *path, size_t capacity);
