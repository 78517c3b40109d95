// Cached mode's folder: the sibling it is made in, the rename that puts it in place, the
// repair that keeps what the application added, and the removal of what failed starts
// left. The check of a kept copy is kept_check.cpp's.
#include "target/cached/cached_directory.h"
#include "base/system_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>
#include <aclapi.h>

#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/wide_copy.h"
#include "paths/random_token.h"
#include "target/deletion/aside_delete.h"
#include "target/cached/durable_files.h"
#include "target/cached/kept_check.h"
#include "target/deletion/link_walk.h"
#include "target/run_folder/owner.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "target/folder_listing.h"
#include "target/platform.h"
#include "target/wine/wine_kept_tree.h"
#include "target/wine/wine_unix.h"

// Leftover siblings one start looks at, and the time and entries it may spend deleting
// them or the folder it sets aside.
#define SIBLING_CANDIDATES_PER_START 8
#define SIBLING_REMOVAL_BUDGET_MS 250
#define SIBLING_REMOVAL_ENTRIES 100000

// SIBLING_MARK, a process id and "-" and a token, and a terminator.
#define SIBLING_SUFFIX_CAPACITY 48

// --- siblings -------------------------------------------------------------------------

// The process id of a sibling's name "<32 hex digits>.onefile-<id>-<token>", or 0 when
// the name is not of this launcher's making.
static DWORD sibling_process_id(const wchar_t *name)
{
    for (int i = 0; i < CACHED_DIGEST_DIGITS; i++) {
        wchar_t c = name[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return 0;
        }
    }
    const wchar_t *rest = name + CACHED_DIGEST_DIGITS;
    size_t mark_length = wcslen(SIBLING_MARK);
    if (wcsncmp(rest, SIBLING_MARK, mark_length) != 0) {
        return 0;
    }
    rest += mark_length;
    DWORD id = 0;
    const wchar_t *digit = rest;
    for (; *digit >= L'0' && *digit <= L'9'; digit++) {
        if (id > (0xFFFFFFFFu - 9) / 10) {
            return 0;
        }
        id = id * 10 + (DWORD)(*digit - L'0');
    }
    if (digit == rest || *digit != L'-' || wcslen(digit + 1) != RANDOM_TOKEN_LENGTH) {
        return 0;
    }
    return id;
}

// The folder that holds path (path cut at its last backslash) into parent.
static bool parent_of(const wchar_t *path, wchar_t *parent)
{
    bounded_wide_copy(parent, WIDE_PATH_CAPACITY, path);
    wchar_t *last = wcsrchr(parent, L'\\');
    if (last == NULL) {
        return false;
    }
    *last = L'\0';
    return true;
}

static void sibling_name(const wchar_t *path, wchar_t *out);
static enum aside_result delete_checked(const wchar_t *folder, const wchar_t *final_directory,
                                        struct deletion_budget *budget);

void remove_stale_siblings(const wchar_t *final_directory)
{
    wchar_t parent[WIDE_PATH_CAPACITY];
    if (!parent_of(final_directory, parent)) {
        return;
    }
    wchar_t pattern[WIDE_PATH_CAPACITY];
    bounded_wide_copy(pattern, WIDE_PATH_CAPACITY, parent);
    bounded_wide_append(pattern, WIDE_PATH_CAPACITY, L"\\*" SIBLING_MARK L"*");
    WIN32_FIND_DATAW data;
    struct folder_listing listing;
    if (!begin_folder_listing(&listing, pattern, &data)) {
        return;
    }
    DWORD own_id = SYS(GetCurrentProcessId)();
    // Whatever stands there (look-alikes of another owner, folders that cannot be
    // deleted), a start spends at most this much on it; the next start goes on.
    struct deletion_budget budget = {SYS(GetTickCount64)() + SIBLING_REMOVAL_BUDGET_MS, SIBLING_REMOVAL_ENTRIES,
                                     /* stop */ NULL};
    int candidates = 0;
    while (next_folder_entry(&listing)) {
        DWORD id = sibling_process_id(data.cFileName);
        if (id == 0 || id == own_id || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            !process_has_ended(id)) {
            continue;
        }
        if (++candidates > SIBLING_CANDIDATES_PER_START || !deletion_budget_left(&budget)) {
            break;
        }
        wchar_t stale[WIDE_PATH_CAPACITY];
        bounded_wide_copy(stale, WIDE_PATH_CAPACITY, parent);
        bounded_wide_append(stale, WIDE_PATH_CAPACITY, L"\\");
        bounded_wide_append(stale, WIDE_PATH_CAPACITY, data.cFileName);
        // Checked and deleted through one handle, as a folder of the user's whose access
        // grew is too; another's (a planted look-alike) is left as it is.
        delete_checked(stale, final_directory, &budget);
    }
    end_folder_listing(&listing);
}

// path, then SIBLING_MARK, this process's id, "-" and a fresh token, into out.
static void sibling_name(const wchar_t *path, wchar_t *out)
{
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    make_random_token(token);
    wchar_t suffix[SIBLING_SUFFIX_CAPACITY];
    int length = _snwprintf(suffix, SIBLING_SUFFIX_CAPACITY, L"%ls%lu-%ls", SIBLING_MARK,
                            (unsigned long)SYS(GetCurrentProcessId)(), token);
    // API oddity: msvcrt's _snwprintf leaves a full buffer unterminated and answers -1.
    if (length < 0 || length >= SIBLING_SUFFIX_CAPACITY) {
        terminate_abnormally();
    }
    bounded_wide_copy(out, WIDE_PATH_CAPACITY, path);
    bounded_wide_append(out, WIDE_PATH_CAPACITY, suffix);
}

void abandon_cached_unpack(struct made_folder *made)
{
    // A file still waiting for its flush is open, and would keep the folder.
    abandon_durable_writes();
    delete_target_directory(made);
}

void begin_cached_unpack(const wchar_t *final_directory, wchar_t *sibling_directory)
{
    sibling_name(final_directory, sibling_directory);
    create_folders_above(sibling_directory);
    begin_durable_writes();
}

// --- repair ----------------------------------------------------------------------------

// One carry of added entries from an old folder into a new one: the paths at hand in
// both, and the find data every level shares.
struct carry_walk {
    wchar_t from[CHECK_PATH_CAPACITY];
    wchar_t to[CHECK_PATH_CAPACITY];
    WIN32_FIND_DATAW find_data;
};

// Below carry->from[0, from_length) and carry->to[0, to_length): every file the payload
// does not name gets a hard link at the same place in carry_to (a copy where no link can
// be made), every folder it does not name as a file is walked (and made where missing).
// The old folder keeps its names until it is set aside, so a start killed on the way
// loses nothing. False when anything could not be carried (a full disk, a path too
// long): then the old folder must stay as it is, since setting it aside deletes it.
static bool carry_below(struct carry_walk *carry, size_t from_length, size_t to_length, size_t root_length)
{
    wchar_t *carry_from = carry->from;
    wchar_t *carry_to = carry->to;
    WIN32_FIND_DATAW *found = &carry->find_data;
    if (from_length + 3 > CHECK_PATH_CAPACITY) {
        return false;
    }
    wmemcpy(carry_from + from_length, L"\\*", 3);
    struct folder_listing listing;
    bool listed = begin_folder_listing(&listing, carry_from, found);
    carry_from[from_length] = L'\0';
    if (!listed) {
        return false;
    }
    bool carried = true;
    while (next_folder_entry(&listing)) {
        const wchar_t *name = found->cFileName;
        size_t name_length = wcslen(name);
        if (from_length + 1 + name_length + 1 > CHECK_PATH_CAPACITY ||
            to_length + 1 + name_length + 1 > CHECK_PATH_CAPACITY) {
            carried = false;
            continue;
        }
        carry_from[from_length] = L'\\';
        wmemcpy(carry_from + from_length + 1, name, name_length + 1);
        carry_to[to_length] = L'\\';
        wmemcpy(carry_to + to_length + 1, name, name_length + 1);
        bool named = checked_entry_named(carry_from + root_length + 1) != NULL;
        if (!named && (found->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // The find data is shared by every level; this level's search goes on below.
            SYS(CreateDirectoryW)(carry_to, /* lpSecurityAttributes */ NULL);
            carried &= carry_below(carry, from_length + 1 + name_length, to_length + 1 + name_length, root_length);
        } else if (!named && !SYS(CreateHardLinkW)(carry_to, carry_from, /* lpSecurityAttributes */ NULL) &&
                   !SYS(CopyFileW)(carry_from, carry_to, /* bFailIfExists */ TRUE)) {
            carried = false;
        }
        carry_from[from_length] = L'\0';
        carry_to[to_length] = L'\0';
    }
    end_folder_listing(&listing);
    return carried;
}

// What the application added to the old folder (files and folders the payload does not
// name) appears at the same place in the new one; false when some of it does not.
static bool carry_added_entries(const wchar_t *old_folder, const wchar_t *new_folder)
{
    size_t from_length = wcslen(old_folder);
    size_t to_length = wcslen(new_folder);
    if (from_length + 1 > CHECK_PATH_CAPACITY || to_length + 1 > CHECK_PATH_CAPACITY) {
        return false;
    }
    // 33 KiB on the main thread's stack, the only one that repairs.
    struct carry_walk carry;
    wmemcpy(carry.from, old_folder, from_length + 1);
    wmemcpy(carry.to, new_folder, to_length + 1);
    return carry_below(&carry, from_length, to_length, from_length);
}

bool windows_owned_by_user(const wchar_t *folder, HANDLE handle, PSID user)
{
    (void)folder;
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR current = NULL;
    bool ours = SYS(GetSecurityInfo)(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, /* ppsidGroup */ NULL,
                                     /* ppDacl */ NULL, /* ppSacl */ NULL, &current) == ERROR_SUCCESS &&
                owner != NULL && EqualSid(owner, user);
    SYS(LocalFree)(current);
    return ours;
}

// Wine's owner is made up: the Unix owner decides.
bool unix_owned_by_user(const wchar_t *folder, HANDLE handle, PSID user)
{
    (void)handle;
    (void)user;
    unsigned unix_owner = 0;
    unsigned mode = 0;
    unsigned unix_user = 0;
    return wine_unix_status(folder, &unix_owner, &mode) && wine_unix_user(&unix_user) && unix_owner == unix_user &&
           (mode & LINUX_S_IFMT) == LINUX_S_IFDIR;
}

// Gives a folder of the user's whose access is wider than the user's (a changed access
// list, under Wine a wider mode) the owner-only access again, so that it can be deleted
// as one of ours. Another's folder is not touched.
static void restrict_to_user(const wchar_t *folder)
{
    unsigned char user[SECURITY_MAX_SID_SIZE];
    DWORD error = ERROR_SUCCESS;
    if (!current_user_sid(user, &error)) {
        return;
    }
    HANDLE handle = SYS(CreateFileW)(folder, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* hTemplateFile */ NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    bool ours = current_platform()->owned_by_user(folder, handle, user);
    PSECURITY_DESCRIPTOR wanted = ours ? make_owner_only_descriptor(&error) : NULL;
    if (wanted != NULL) {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL access = NULL;
        if (GetSecurityDescriptorDacl(wanted, &present, &access, &defaulted) && present) {
            SYS(SetSecurityInfo)(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            /* psidOwner */ NULL, /* psidGroup */ NULL, access, /* pSacl */ NULL);
        }
        SYS(LocalFree)(wanted);
    }
    SYS(CloseHandle)(handle);
}

// Deletes folder (beside final_directory) through the checked, handle-based deletion,
// moving it into a fresh sibling-named folder first; a folder of the user's that others
// may enter gets the owner-only access back and a second try.
static enum aside_result delete_checked(const wchar_t *folder, const wchar_t *final_directory,
                                        struct deletion_budget *budget)
{
    wchar_t aside[WIDE_PATH_CAPACITY];
    sibling_name(final_directory, aside);
    enum aside_result result = move_aside_and_delete(folder, aside, budget);
    if (result == ASIDE_REFUSED) {
        restrict_to_user(folder);
        sibling_name(final_directory, aside);
        result = move_aside_and_delete(folder, aside, budget);
    }
    return result;
}

// Clears the final path for a new folder: the old one is checked and deleted through
// one handle; one of another owner is only renamed to a sibling's name and left as it
// is. A folder that cannot be moved (in use) stays.
static void set_aside(const wchar_t *final_directory)
{
    struct deletion_budget budget = {SYS(GetTickCount64)() + SIBLING_REMOVAL_BUDGET_MS, SIBLING_REMOVAL_ENTRIES,
                                     /* stop */ NULL};
    enum aside_result result = delete_checked(final_directory, final_directory, &budget);
    if (result == ASIDE_REFUSED) {
        wchar_t aside[WIDE_PATH_CAPACITY];
        sibling_name(final_directory, aside);
        SYS(MoveFileExW)(final_directory, aside, /* dwFlags */ 0);
    }
}

// Where another start was first or left a usable folder: ours goes, as the folder this
// run made (made, its record), so that the record's own hold on it is let go first (a
// Windows handle of it, which under Wine keeps a folder deleted by path in place until
// it is closed).
static bool take_usable_final_directory(const wchar_t *final_directory, struct made_folder *made)
{
    if (!cached_directory_usable(final_directory)) {
        return false;
    }
    delete_target_directory(made);
    return true;
}

struct run_status finish_cached_unpack(const wchar_t *final_directory, const wchar_t *sibling_directory,
                                       struct made_folder *made, const wchar_t **used)
{
    *used = final_directory;
    // The rename publishes the folder to every later start, whose check reads sizes
    // only: what it publishes must be on the disk first.
    DWORD flush_error = ERROR_SUCCESS;
    if (!end_durable_writes(sibling_directory, &flush_error)) {
        return run_failed_with_code(RUN_STATUS_WRITE_FAILED, flush_error);
    }
    // API oddity: MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces a folder,
    // which is what makes the first finished instance the winner.
    if (SYS(MoveFileExW)(sibling_directory, final_directory, /* dwFlags */ 0) ||
        take_usable_final_directory(final_directory, made)) {
        return run_ok();
    }
    // The folder in place is unusable: what the application added there goes into ours,
    // then the old one aside, then ours in.
    if (kept_folder_is_users_alone(final_directory) && !carry_added_entries(final_directory, sibling_directory)) {
        // Setting it aside would delete what could not be carried: the old folder stays
        // for a later start, and this run uses its own copy.
        *used = sibling_directory;
        return run_ok();
    }
    set_aside(final_directory);
    if (!SYS(MoveFileExW)(sibling_directory, final_directory, /* dwFlags */ 0) &&
        !take_usable_final_directory(final_directory, made)) {
        // Nothing usable can be put in place (on Windows a folder whose files another
        // process has loaded cannot be moved): this run uses its own copy, which a later
        // start removes once this process has ended.
        *used = sibling_directory;
    }
    return run_ok();
}
