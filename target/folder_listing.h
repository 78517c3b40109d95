// The listing of a folder's entries, one at a time: the one loop over FindFirstFileExW
// and FindNextFileW that every walk of the target folder uses.
#pragma once

#include <stdbool.h>
#include <windows.h>

struct folder_listing {
    HANDLE find;
    // Where each entry is found; several nested listings may share one (a walk's frames
    // stay small), since an entry is read before the next listing goes on.
    WIN32_FIND_DATAW *entry;
    bool first_pending;
};

// Starts listing the entries that pattern names ("<folder>\*", or a name pattern) into
// *entry. False when nothing can be listed, with the system's error code left for
// GetLastError (ERROR_FILE_NOT_FOUND: no entry matches); then there is nothing to end.
bool begin_folder_listing(struct folder_listing *listing, const wchar_t *pattern, WIN32_FIND_DATAW *entry);

// The next entry other than "." and "..", in *listing->entry; false when none is left.
bool next_folder_entry(struct folder_listing *listing);

// Ends a listing that began.
void end_folder_listing(struct folder_listing *listing);
