// The check of a kept folder (cached_directory_usable): its owner and access, the Windows
// walk of its tree or the platform's own reading, and the check table's names and sizes.
#include "target/cached/kept_check.h"

#include <windows.h>
#include <aclapi.h>

#include "base/image_descriptor.h"
#include "base/system_calls.h"
#include "target/cached/cached_directory.h"
#include "target/folder_listing.h"
#include "target/platform.h"
#include "target/run_folder/owner.h"
#include "target/wine/wine_kept_tree.h"
#include "target/wine/wine_unix.h"

// --- the check of a kept folder ----------------------------------------------------------

// Under Wine on Linux: the folder's own Unix mode and owner, which is what keeps others
// out there. Owned by the process's uid, written by nobody else, nothing for others (the
// group may read: Wine gives the owner-only folder the owner's bits less the umask's for
// its group).
// API oddity: Wine 8 keeps no DACL; it answers with one made up from the mode that has
// no entry for the group, so a group-writable folder looked owner-only through it.
bool unix_owned_by_user_alone(const wchar_t *directory)
{
    unsigned owner = 0;
    unsigned mode = 0;
    unsigned user = 0;
    return wine_unix_status(directory, &owner, &mode) && wine_unix_user(&user) && owner == user &&
           (mode & LINUX_S_IFMT) == LINUX_S_IFDIR &&
           (mode & (LINUX_S_IWGRP | LINUX_S_IWOTH | LINUX_S_IRWXO)) == 0;
}

// Owned by the current user, and every entry of its access list grants to that user or
// to the system account alone: the access that create_target_directory gives.
bool windows_owned_by_user_alone(const wchar_t *directory)
{
    DWORD error = ERROR_SUCCESS;
    unsigned char user[SECURITY_MAX_SID_SIZE];
    if (!current_user_sid(user, &error)) {
        return false;
    }
    PSID owner = NULL;
    PACL access = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (SYS(GetNamedSecurityInfoW)(directory, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              /* ppsidGroup */ NULL, &access, /* ppSacl */ NULL,
                              &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool alone = security_is_owner_only(owner, access, user);
    SYS(LocalFree)(descriptor);
    return alone;
}

// One check of a kept folder: the path it is at (the folder's in path[0, root_length)),
// what it has found, and how it reads.
struct kept_check {
    wchar_t path[CHECK_PATH_CAPACITY];
    size_t root_length;
    uint32_t entries_found;
    // The find data is shared by every level: a level's search goes on after its
    // folders' walks below.
    WIN32_FIND_DATAW find_data;
    // False for the walk that asks only whether the folder is the user's alone and
    // link-free.
    bool contents;
};

// The check table's entry for the name relative to the folder, or NULL: the main entry
// first, then a binary search of the others, which the packer sorted by UTF-16 units.
const struct image_check_entry *checked_entry_named(const wchar_t *name)
{
    uint32_t count = image_check_count();
    if (count == 0) {
        return NULL;
    }
    const struct image_check_entry *main_entry = image_check_entry_at(0);
    if (wcscmp(image_check_name(main_entry), name) == 0) {
        return main_entry;
    }
    uint32_t low = 1;
    uint32_t high = count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        const struct image_check_entry *entry = image_check_entry_at(middle);
        int order = wcscmp(image_check_name(entry), name);
        if (order == 0) {
            return entry;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return NULL;
}

// Walks the folder below check->path[0, length): false at the first link or junction,
// at a payload entry whose size differs, or when a folder cannot be read. Every entry
// found with its size is counted in entries_found.
static bool check_below(struct kept_check *check, size_t length)
{
    wchar_t *check_path = check->path;
    WIN32_FIND_DATAW *found = &check->find_data;
    if (length + 3 > CHECK_PATH_CAPACITY) {
        return false;
    }
    // API oddity: under Wine a Unix link to a file looks like the file it points to
    // (a link to a folder shows as a reparse point), so the Unix folder is read too.
    if (current_platform()->kept_folder_hides_link(check_path)) {
        return false;
    }
    check_path[length] = L'\\';
    check_path[length + 1] = L'*';
    check_path[length + 2] = L'\0';
    struct folder_listing listing;
    bool listed = begin_folder_listing(&listing, check_path, found);
    check_path[length] = L'\0';
    if (!listed) {
        return false;
    }
    bool usable = true;
    while (usable && next_folder_entry(&listing)) {
        const wchar_t *name = found->cFileName;
        DWORD attributes = found->dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            usable = false;
            break;
        }
        size_t name_length = wcslen(name);
        if (length + 1 + name_length + 1 > CHECK_PATH_CAPACITY) {
            usable = false;
            break;
        }
        check_path[length] = L'\\';
        wmemcpy(check_path + length + 1, name, name_length + 1);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            usable = check_below(check, length + 1 + name_length);
        } else {
            const struct image_check_entry *entry = checked_entry_named(check_path + check->root_length + 1);
            if (entry != NULL) {
                uint64_t size = ((uint64_t)found->nFileSizeHigh << 32) | found->nFileSizeLow;
                usable = !check->contents || size == entry->size;
                check->entries_found++;
            }
        }
        check_path[length] = L'\0';
    }
    end_folder_listing(&listing);
    return usable;
}

// The check table's size for a payload entry's name, for the Unix-side reading.
static bool payload_entry_size(const wchar_t *relative_name, uint64_t *size)
{
    const struct image_check_entry *entry = checked_entry_named(relative_name);
    if (entry == NULL) {
        return false;
    }
    *size = entry->size;
    return true;
}

// For the walk that looks only for what makes a folder another's: no name counts as the
// payload's, so neither a size nor a kind is compared.
static bool no_payload_entry(const wchar_t *relative_name, uint64_t *size)
{
    (void)relative_name;
    (void)size;
    return false;
}

// The walk of cached_directory_usable; with contents false it stops only at what makes
// the folder another's (owner, access, a link), not at missing or resized entries.
static bool walk_kept_folder(const wchar_t *directory, bool contents)
{
    DWORD attributes = SYS(GetFileAttributesW)(directory);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    if (!current_platform()->owned_by_user_alone(directory)) {
        return false;
    }
    // A drive path takes the "\\?\" form, so that no entry is too long to be looked at.
    size_t length = wcslen(directory);
    bool drive_path = length >= 3 && directory[1] == L':' && directory[2] == L'\\';
    size_t prefix = drive_path ? 4 : 0;
    if (prefix + length + 1 > CHECK_PATH_CAPACITY) {
        return false;
    }
    // 17 KiB on the main thread's stack, the only one that checks.
    struct kept_check check;
    wmemcpy(check.path, L"\\\\?\\", prefix);
    wmemcpy(check.path + prefix, directory, length + 1);
    check.root_length = prefix + length;
    check.entries_found = 0;
    check.contents = contents;
    enum kept_tree_reading reading = current_platform()->read_kept_tree(
        check.path, check.root_length, CHECK_PATH_CAPACITY, contents ? payload_entry_size : no_payload_entry,
        &check.entries_found);
    if (reading != KEPT_TREE_UNREAD) {
        return reading == KEPT_TREE_MATCHES && (!contents || check.entries_found == image_check_count());
    }
    check.entries_found = 0;
    return check_below(&check, check.root_length) && (!contents || check.entries_found == image_check_count());
}

// Windows has no faster way than the walk of check_below.
enum kept_tree_reading windows_read_kept_tree(wchar_t *path, size_t root_length, size_t capacity,
                                              kept_entry_size_function expected_size, uint32_t *found)
{
    (void)path;
    (void)root_length;
    (void)capacity;
    (void)expected_size;
    (void)found;
    return KEPT_TREE_UNREAD;
}

bool cached_directory_usable(const wchar_t *directory)
{
    return walk_kept_folder(directory, /* contents */ true);
}

bool kept_folder_is_users_alone(const wchar_t *directory)
{
    return walk_kept_folder(directory, /* contents */ false);
}
