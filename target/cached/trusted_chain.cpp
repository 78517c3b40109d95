// The chain of trust of cached mode's folders, held from the check until the process
// ends.
#include "target/cached/trusted_chain.h"

#include <windows.h>

#include "base/capacities.h"
#include "base/wide_copy.h"
#include "target/trust/folder_trust.h"

static struct folder_chain cached_chain = FOLDER_CHAIN_EMPTY;

bool hold_trusted_chain(const wchar_t *final_directory)
{
    wchar_t parent[WIDE_PATH_CAPACITY];
    bounded_wide_copy(parent, WIDE_PATH_CAPACITY, final_directory);
    wchar_t *last = wcsrchr(parent, L'\\');
    if (last == NULL) {
        return false;
    }
    if (last == parent + 2 && parent[1] == L':') {
        last[1] = L'\0';
    } else {
        *last = L'\0';
    }
    DWORD error = ERROR_SUCCESS;
    return check_folder_chain(parent, /* may_create */ true, &cached_chain, &error);
}

bool hold_used_folder(const wchar_t *folder)
{
    return check_folder_below(&cached_chain, folder);
}
