// The folder listing: FindFirstFileExW with the basic information (no short names,
// which no walk reads) and large fetches, then FindNextFileW.
#include "target/folder_listing.h"

#include <wchar.h>

#include "base/system_calls.h"

bool begin_folder_listing(struct folder_listing *listing, const wchar_t *pattern, WIN32_FIND_DATAW *entry)
{
    listing->entry = entry;
    listing->first_pending = true;
    listing->find = SYS(FindFirstFileExW)(pattern, FindExInfoBasic, entry, FindExSearchNameMatch,
                                          /* lpSearchFilter */ NULL, FIND_FIRST_EX_LARGE_FETCH);
    return listing->find != INVALID_HANDLE_VALUE;
}

bool next_folder_entry(struct folder_listing *listing)
{
    for (;;) {
        if (listing->first_pending) {
            listing->first_pending = false;
        } else if (!SYS(FindNextFileW)(listing->find, listing->entry)) {
            return false;
        }
        const wchar_t *name = listing->entry->cFileName;
        if (wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0) {
            return true;
        }
    }
}

void end_folder_listing(struct folder_listing *listing)
{
    SYS(FindClose)(listing->find);
}
