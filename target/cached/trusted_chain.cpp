// The chain of trust of cached mode's folders: checked level by level through handles
// that stay open, so that a level cannot be exchanged between its check and the load.
#include "target/cached/trusted_chain.h"
#include "base/system_calls.h"

#include <windows.h>
#include <aclapi.h>

#include "base/capacities.h"
#include "base/wide_copy.h"
#include "paths/path_spec.h"
#include "target/deletion/link_walk.h"
#include "target/platform.h"
#include "target/run_folder/owner.h"
#include "target/run_folder/target_directory.h"
#include "target/wine/wine_unix.h"

// Rights that let their holder change what a folder holds or who may: add or remove
// entries, rename or delete it, change its access list or owner.
#define CHANGING_RIGHTS                                                                                      \
    (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |          \
     GENERIC_WRITE | GENERIC_ALL)

// The handles of the held levels, open until the process ends.
static HANDLE held_levels[TRUSTED_CHAIN_LEVELS];
static int held_count;

// The user, SYSTEM and Administrators: who may own a level and change it.
static bool is_trusted_sid(PSID sid, PSID user)
{
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// The owner and every access entry that applies to the folder itself and grants a
// changing right name a trusted SID. A missing access list would let everybody in; an
// allowing entry of another kind (object or callback entries) is not understood, so it
// fails too.
static bool security_trusted(HANDLE folder, PSID user)
{
    PSID owner = NULL;
    PACL access = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (SYS(GetSecurityInfo)(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        /* ppsidGroup */ NULL, &access, /* ppSacl */ NULL, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool trusted = owner != NULL && is_trusted_sid(owner, user) && access != NULL;
    for (DWORD i = 0; trusted && i < access->AceCount; i++) {
        void *entry = NULL;
        if (!GetAce(access, i, &entry)) {
            trusted = false;
            break;
        }
        const ACE_HEADER *header = (const ACE_HEADER *)entry;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            trusted = false;
            break;
        }
        const ACCESS_ALLOWED_ACE *allowed = (const ACCESS_ALLOWED_ACE *)entry;
        if ((allowed->Mask & CHANGING_RIGHTS) != 0) {
            trusted = is_trusted_sid((PSID)&allowed->SidStart, user);
        }
    }
    SYS(LocalFree)(descriptor);
    return trusted;
}

// API oddity: Wine 8 keeps no access lists (it makes one up from the Unix mode) and
// opens every path through its Unix realpath, so there the Unix side is asked: the level
// itself not a link, owned by the process's uid or root, no group or other write bit.
static bool unix_level_trusted(const wchar_t *level)
{
    unsigned owner = 0;
    unsigned mode = 0;
    unsigned user = 0;
    if (!wine_unix_status(level, &owner, &mode) || !wine_unix_user(&user)) {
        return false;
    }
    return (mode & LINUX_S_IFMT) == LINUX_S_IFDIR && (owner == user || owner == 0) &&
           (mode & (LINUX_S_IWGRP | LINUX_S_IWOTH)) == 0;
}

// Opens level as itself (a link or junction is not followed) with no delete sharing.
static HANDLE open_level(const wchar_t *level)
{
    return SYS(CreateFileW)(level, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* hTemplateFile */ NULL);
}

// Creates level owner-only; an existing one (made meanwhile) is checked like any other.
static void create_level(const wchar_t *level)
{
    DWORD error = ERROR_SUCCESS;
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
    if (descriptor == NULL) {
        return;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, /* bInheritHandle */ FALSE};
    SYS(CreateDirectoryW)(level, &attributes);
    SYS(LocalFree)(descriptor);
}

// Under Wine on Linux: the level checked by its Unix owner and mode alone, without a
// handle.
// API oddity: Wine 8 renames a folder that another process holds open without delete
// sharing all the same, so there a held handle would keep nobody out; only the Unix
// owner and mode do.
bool unix_hold_level(const wchar_t *level, bool may_create, PSID user)
{
    (void)user;
    if (unix_level_trusted(level)) {
        return true;
    }
    if (!may_create) {
        return false;
    }
    create_level(level);
    return unix_level_trusted(level);
}

// Opens, checks and holds one level through a handle that stays open; creates it first
// when allowed and missing.
bool windows_hold_level(const wchar_t *level, bool may_create, PSID user)
{
    HANDLE folder = open_level(level);
    if (folder == INVALID_HANDLE_VALUE && may_create) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            create_level(level);
            folder = open_level(level);
        }
    }
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool trusted = SYS(GetFileInformationByHandle)(folder, &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (trusted) {
        trusted = security_trusted(folder, user);
    }
    if (!trusted) {
        SYS(CloseHandle)(folder);
        return false;
    }
    held_levels[held_count++] = folder;
    return true;
}

// Opens, checks and holds one level; creates it first when allowed and missing.
static bool hold_level(const wchar_t *level, bool may_create, PSID user)
{
    return held_count < TRUSTED_CHAIN_LEVELS && current_platform()->hold_level(level, may_create, user);
}

// The spec's root folder: its first placeholder expanded alone and made absolute.
static bool spec_root(wchar_t *root)
{
    const wchar_t *spec = target_directory_spec();
    const wchar_t *close = wcschr(spec, L'}');
    if (spec[0] != L'{' || close == NULL || (size_t)(close - spec) + 2 > PLACEHOLDER_NAME_CAPACITY) {
        return false;
    }
    wchar_t first[PLACEHOLDER_NAME_CAPACITY];
    size_t length = (size_t)(close - spec) + 1;
    wmemcpy(first, spec, length);
    first[length] = L'\0';
    if (!expand_build_target_spec(root, first, WIDE_PATH_CAPACITY) || root[0] == L'\0') {
        return false;
    }
    normalize_target_directory(root);
    // A drive's root keeps its backslash from the normalization; the levels add their own.
    size_t root_length = wcslen(root);
    if (root_length > 0 && root[root_length - 1] == L'\\') {
        root[root_length - 1] = L'\0';
    }
    return true;
}

bool hold_trusted_chain(const wchar_t *final_directory)
{
    unsigned char user[SECURITY_MAX_SID_SIZE];
    DWORD error = ERROR_SUCCESS;
    wchar_t level[WIDE_PATH_CAPACITY];
    if (!current_user_sid(user, &error) || !spec_root(level)) {
        return false;
    }
    size_t root_length = wcslen(level);
    const wchar_t *last = wcsrchr(final_directory, L'\\');
    if (last == NULL || (size_t)(last - final_directory) < root_length ||
        wcsncmp(final_directory, level, root_length) != 0 ||
        (final_directory[root_length] != L'\\' && final_directory + root_length != last)) {
        return false;
    }
    // A drive's root is opened as "C:\", not "C:", which names its current folder.
    bool drive_root = root_length == 2 && level[1] == L':';
    if (drive_root) {
        bounded_wide_append(level, WIDE_PATH_CAPACITY, L"\\");
    }
    if (!hold_level(level, /* may_create */ false, user)) {
        return false;
    }
    // Each level below the root in turn, down to the one that holds the final folder.
    size_t end = root_length;
    size_t parent_length = (size_t)(last - final_directory);
    while (end < parent_length) {
        size_t next = end + 1;
        while (next < parent_length && final_directory[next] != L'\\') {
            next++;
        }
        wmemcpy(level, final_directory, next);
        level[next] = L'\0';
        if (!hold_level(level, /* may_create */ true, user)) {
            return false;
        }
        end = next;
    }
    return true;
}

bool hold_used_folder(const wchar_t *folder)
{
    unsigned char user[SECURITY_MAX_SID_SIZE];
    DWORD error = ERROR_SUCCESS;
    return current_user_sid(user, &error) && hold_level(folder, /* may_create */ false, user);
}
