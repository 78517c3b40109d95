// The folder trust rule's Windows form: each level opened as itself (a link or junction
// is not followed) and kept open without delete sharing, so that nobody can rename or
// remove it while held; its owner and access list read through that handle.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "base/capacities.h"
#include "target/trust/folder_trust.h"
#include "base/system_calls.h"
#include "target/platform.h"
#include "target/run_folder/owner.h"

// Rights that let their holder change what a folder holds or who may: add or remove
// entries, rename or delete it, change its access list or owner.
#define CHANGING_RIGHTS                                                                                      \
    (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |          \
     GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED)
// What others may hold in a shared folder: the right to add an entry of their own. Its
// creator owns it; nobody else's entry can be removed or renamed with these alone.
#define CREATE_RIGHTS (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY)

// NT SERVICE\TrustedInstaller, the owner of the system's own folders.
#define TRUSTED_INSTALLER_SID L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

static bool is_trusted_installer(PSID sid)
{
    static unsigned char installer[SECURITY_MAX_SID_SIZE];
    static int made = -1;
    if (made < 0) {
        PSID converted = NULL;
        made = ConvertStringSidToSidW(TRUSTED_INSTALLER_SID, &converted) &&
                       CopySid(SECURITY_MAX_SID_SIZE, installer, converted)
                   ? 1
                   : 0;
        SYS(LocalFree)(converted);
    }
    return made == 1 && EqualSid(sid, installer);
}

// The user and the system (SYSTEM, Administrators, TrustedInstaller): who may own a
// level and change it.
static bool is_trusted_sid(PSID sid, PSID user)
{
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || is_trusted_installer(sid);
}

enum level_verdict windows_level_verdict(PSID owner, PACL access, PSID user)
{
    // A missing access list would let everybody in.
    if (owner == NULL || !is_trusted_sid(owner, user) || access == NULL) {
        return LEVEL_REFUSED;
    }
    enum level_verdict verdict = LEVEL_CLOSED;
    for (DWORD i = 0; i < access->AceCount; i++) {
        void *entry = NULL;
        if (!GetAce(access, i, &entry)) {
            return LEVEL_REFUSED;
        }
        const ACE_HEADER *header = (const ACE_HEADER *)entry;
        // A denial only narrows what others may; an entry for what is made below is not
        // the folder's own.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return LEVEL_REFUSED;
        }
        const ACCESS_ALLOWED_ACE *allowed = (const ACCESS_ALLOWED_ACE *)entry;
        ACCESS_MASK changing = allowed->Mask & CHANGING_RIGHTS;
        if (changing == 0 || is_trusted_sid((PSID)&allowed->SidStart, user)) {
            continue;
        }
        if ((changing & ~(ACCESS_MASK)CREATE_RIGHTS) != 0) {
            return LEVEL_REFUSED;
        }
        verdict = LEVEL_SHARED_CREATE_ONLY;
    }
    return verdict;
}

// Opens level as itself (a link or junction is not followed) with no delete sharing.
static HANDLE open_level(const wchar_t *level)
{
    return SYS(CreateFileW)(level, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* hTemplateFile */ NULL);
}

// Makes level owner-only. False with *error when it could not be made (one that exists,
// made meanwhile, counts as made: it is checked like any other).
static bool create_level(const wchar_t *level, DWORD *error)
{
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(error);
    if (descriptor == NULL) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, /* bInheritHandle */ FALSE};
    bool made = SYS(CreateDirectoryW)(level, &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
    *error = made ? ERROR_SUCCESS : GetLastError();
    SYS(LocalFree)(descriptor);
    return made;
}

// The level's verdict through its handle: a real folder, then its owner and access list.
static enum level_verdict handle_verdict(HANDLE folder, PSID user)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!SYS(GetFileInformationByHandle)(folder, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return LEVEL_REFUSED;
    }
    PSID owner = NULL;
    PACL access = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (SYS(GetSecurityInfo)(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        /* ppsidGroup */ NULL, &access, /* ppSacl */ NULL, &descriptor) != ERROR_SUCCESS) {
        return LEVEL_REFUSED;
    }
    enum level_verdict verdict = windows_level_verdict(owner, access, user);
    SYS(LocalFree)(descriptor);
    return verdict;
}

// Opens, checks and holds one level, making it first when allowed and missing.
static bool hold_level(const wchar_t *level, bool may_create, enum level_verdict *previous, PSID user,
                       struct folder_chain *chain, DWORD *error)
{
    *error = ERROR_ACCESS_DENIED;
    if (chain->count >= FOLDER_CHAIN_LEVELS) {
        return false;
    }
    HANDLE folder = open_level(level);
    if (folder == INVALID_HANDLE_VALUE && may_create) {
        DWORD open_error = GetLastError();
        if (open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND) {
            if (!create_level(level, error)) {
                return false;
            }
            folder = open_level(level);
            *error = ERROR_ACCESS_DENIED;
        }
    }
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    enum level_verdict verdict = handle_verdict(folder, user);
    if (!level_may_follow(*previous, verdict)) {
        SYS(CloseHandle)(folder);
        return false;
    }
    *previous = verdict;
    chain->levels[chain->count++] = folder;
    return true;
}

bool windows_check_folder_chain(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error)
{
    unsigned char user[SECURITY_MAX_SID_SIZE];
    if (!current_user_sid(user, error)) {
        return false;
    }
    *error = ERROR_ACCESS_DENIED;
    size_t root = folder_root_length(folder);
    size_t length = wcslen(folder);
    if (root == 0 || length >= WIDE_PATH_CAPACITY) {
        return false;
    }
    while (length > root && folder[length - 1] == L'\\') {
        length--;
    }
    wchar_t level[WIDE_PATH_CAPACITY];
    enum level_verdict previous = LEVEL_CLOSED;
    // The root ("C:\", not "C:", which names the drive's current folder), then each level
    // below it in turn.
    size_t end = root;
    for (;;) {
        wmemcpy(level, folder, end);
        level[end] = L'\0';
        if (!hold_level(level, may_create && end > root, &previous, user, chain, error)) {
            release_folder_chain(chain);
            return false;
        }
        if (end >= length) {
            return true;
        }
        size_t next = end == root ? end : end + 1;
        while (next < length && folder[next] != L'\\') {
            next++;
        }
        if (next == end || (end > root && next == end + 1)) {
            // An empty level ("a\\b") names nothing the rule can check.
            release_folder_chain(chain);
            return false;
        }
        end = next;
    }
}

bool windows_make_owner_only_folder(struct folder_chain *chain, const wchar_t *folder, DWORD *error)
{
    (void)chain;
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(error);
    if (descriptor == NULL) {
        return false;
    }
    // The folder above is held without delete sharing: the name leads into the level
    // that was checked.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, /* bInheritHandle */ FALSE};
    BOOL made = SYS(CreateDirectoryW)(folder, &attributes);
    *error = GetLastError();
    SYS(LocalFree)(descriptor);
    return made;
}

bool windows_check_folder_below(struct folder_chain *chain, const wchar_t *folder)
{
    unsigned char user[SECURITY_MAX_SID_SIZE];
    DWORD error = ERROR_SUCCESS;
    if (!current_user_sid(user, &error) || chain->count == 0 || chain->count >= FOLDER_CHAIN_LEVELS) {
        return false;
    }
    HANDLE held = open_level(folder);
    if (held == INVALID_HANDLE_VALUE) {
        return false;
    }
    if (handle_verdict(held, user) != LEVEL_CLOSED || !is_owner_only(held, user)) {
        SYS(CloseHandle)(held);
        return false;
    }
    chain->levels[chain->count++] = held;
    return true;
}

