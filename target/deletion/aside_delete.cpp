// Checked deletion of folders that others may reach: checked and moved through one
// handle into an owner-only folder of ours, deleted there.
#include "target/deletion/aside_delete.h"

#include <string.h>

#include "base/capacities.h"
#include "base/system_calls.h"
#include "target/deletion/link_walk.h"
#include "target/wine/linux_calls.h"
#include "target/run_folder/owner.h"
#include "target/deletion/tree_delete.h"
#include "target/folder_listing.h"
#include "target/platform.h"

// "\\?\UNC\" in place of a share path's "\\", the folder, "\" and the walk's entries.
#define ASIDE_WALK_CAPACITY (WIDE_PATH_CAPACITY + 8)

// A Unix file name (255 bytes at most on Linux) and a suffix.
#define UNIX_NAME_CAPACITY 512

// Levels the walk descends: below that an entry stays (about 1.2 KiB of stack each).
#define WALK_DEPTH_LIMIT 256

// The checked deletion's context: one call at a time (the sweep's thread and cached
// mode's sibling clean-up may both call), under lock; its buffers (about 66 KiB) stay
// off the callers' stacks, the sweep's walk descending below. The process's for that
// reason.
static struct {
    SRWLOCK lock;
    wchar_t parent_final_path[FINAL_PATH_CAPACITY];
    wchar_t folder_final_path[FINAL_PATH_CAPACITY];
    wchar_t walk_path[ASIDE_WALK_CAPACITY];
    WIN32_FIND_DATAW walk_find_data;
    // FILE_RENAME_INFO and the new name after it.
    union {
        FILE_RENAME_INFO info;
        unsigned char bytes[sizeof(FILE_RENAME_INFO) + ASIDE_WALK_CAPACITY * sizeof(wchar_t)];
    } rename_request;
} aside_call;  // Zeroed, as static storage is: the lock is SRWLOCK_INIT.

bool deletion_budget_left(const struct deletion_budget *budget)
{
    return budget == NULL || (budget->entries_left > 0 && SYS(GetTickCount64)() <= budget->deadline &&
                              (budget->stop == NULL || !budget->stop->load()));
}

static void count_deleted(struct deletion_budget *budget)
{
    if (budget != NULL && budget->entries_left > 0) {
        budget->entries_left--;
    }
}

// The file index of handle's object (the inode under Wine), or false.
static bool file_index_of(HANDLE handle, uint64_t *index, DWORD *attributes)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!SYS(GetFileInformationByHandle)(handle, &information)) {
        return false;
    }
    *index = ((uint64_t)information.nFileIndexHigh << 32) | information.nFileIndexLow;
    *attributes = information.dwFileAttributes;
    return true;
}

static bool is_plain_folder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The handle's object is the folder that name, in the folder with final path
// aside_call.parent_final_path, names: not a link, nor reached through one.
static bool is_named_folder(HANDLE handle, const wchar_t *name)
{
    DWORD length = get_final_path_by_handle(handle, aside_call.folder_final_path, FINAL_PATH_CAPACITY);
    if (length == 0 || length >= FINAL_PATH_CAPACITY) {
        return false;
    }
    size_t parent_length = wcslen(aside_call.parent_final_path);
    // A drive's root already ends in its backslash.
    if (parent_length > 0 && aside_call.parent_final_path[parent_length - 1] == L'\\') {
        parent_length--;
    }
    return wcsncmp(aside_call.folder_final_path, aside_call.parent_final_path, parent_length) == 0 &&
           aside_call.folder_final_path[parent_length] == L'\\' && wcscmp(aside_call.folder_final_path + parent_length + 1, name) == 0;
}

static HANDLE open_for_move(const wchar_t *path, DWORD access)
{
    return SYS(CreateFileW)(path, access | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       // No FILE_SHARE_DELETE: while we hold it, nobody moves or deletes it
                       // through the system, and nobody marks it in use.
                       FILE_SHARE_READ | FILE_SHARE_WRITE,
                       /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       /* hTemplateFile */ NULL);
}

// --- Windows: by handle, then by \\?\ paths inside the held aside folder -------------

// Puts path into aside_call.walk_path behind the prefix that lifts MAX_PATH; its length there, or
// 0 when it does not fit.
static size_t begin_walk_path(const wchar_t *path)
{
    const wchar_t *rest = NULL;
    const wchar_t *prefix = long_path_prefix(path, &rest);
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    if (prefix_length + rest_length >= ASIDE_WALK_CAPACITY) {
        return 0;
    }
    wmemcpy(aside_call.walk_path, prefix, prefix_length);
    wmemcpy(aside_call.walk_path + prefix_length, rest, rest_length + 1);
    return prefix_length + rest_length;
}

static bool windows_empty_folder(size_t length, int depth, struct deletion_budget *budget);

// Deletes the entry at aside_call.walk_path (length units; a link as a link); true when it is gone.
static bool windows_delete_entry(DWORD attributes, size_t length, int depth, struct deletion_budget *budget)
{
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && directory &&
        !windows_empty_folder(length, depth + 1, budget)) {
        return false;
    }
    // RemoveDirectoryW and DeleteFileW act on a reparse point itself, never on its
    // target.
    if (directory ? SYS(RemoveDirectoryW)(aside_call.walk_path) : SYS(DeleteFileW)(aside_call.walk_path)) {
        return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return true;
    }
    // A read-only file of the application's.
    if (!directory && error == ERROR_ACCESS_DENIED && SYS(SetFileAttributesW)(aside_call.walk_path, FILE_ATTRIBUTE_NORMAL)) {
        return SYS(DeleteFileW)(aside_call.walk_path) != FALSE;
    }
    return false;
}

// Empties the folder at aside_call.walk_path (length units); true when nothing is left in it.
static bool windows_empty_folder(size_t length, int depth, struct deletion_budget *budget)
{
    if (depth > WALK_DEPTH_LIMIT || length + 2 >= ASIDE_WALK_CAPACITY) {
        return false;
    }
    wmemcpy(aside_call.walk_path + length, L"\\*", 3);
    struct folder_listing listing;
    bool listed = begin_folder_listing(&listing, aside_call.walk_path, &aside_call.walk_find_data);
    aside_call.walk_path[length] = L'\0';
    if (!listed) {
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    bool empty = true;
    while (next_folder_entry(&listing)) {
        const wchar_t *name = aside_call.walk_find_data.cFileName;
        if (!deletion_budget_left(budget)) {
            empty = false;
            break;
        }
        size_t name_length = wcslen(name);
        if (length + 1 + name_length >= ASIDE_WALK_CAPACITY) {
            empty = false;
            continue;
        }
        aside_call.walk_path[length] = L'\\';
        wmemcpy(aside_call.walk_path + length + 1, name, name_length + 1);
        if (windows_delete_entry(aside_call.walk_find_data.dwFileAttributes, length + 1 + name_length, depth, budget)) {
            count_deleted(budget);
        } else {
            empty = false;
        }
        aside_call.walk_path[length] = L'\0';
    }
    end_folder_listing(&listing);
    return empty;
}

// Moves the checked folder into aside through its handle and deletes it there.
static enum aside_result windows_move_by_handle(HANDLE folder_handle, const wchar_t *aside, const wchar_t *name,
                                                struct deletion_budget *budget)
{
    size_t aside_length = wcslen(aside);
    size_t name_length = wcslen(name);
    if (aside_length + 1 + name_length >= ASIDE_WALK_CAPACITY) {
        return ASIDE_REFUSED;
    }
    memset(&aside_call.rename_request, 0, sizeof aside_call.rename_request);
    aside_call.rename_request.info.ReplaceIfExists = FALSE;
    aside_call.rename_request.info.RootDirectory = NULL;
    wchar_t *new_name = aside_call.rename_request.info.FileName;
    wmemcpy(new_name, aside, aside_length);
    new_name[aside_length] = L'\\';
    wmemcpy(new_name + aside_length + 1, name, name_length + 1);
    aside_call.rename_request.info.FileNameLength = (DWORD)((aside_length + 1 + name_length) * sizeof(wchar_t));
    if (!SYS(SetFileInformationByHandle)(folder_handle, FileRenameInfo, &aside_call.rename_request, sizeof aside_call.rename_request)) {
        return ASIDE_REFUSED;
    }
    // The folder's own handle would keep its removal from succeeding.
    SYS(CloseHandle)(folder_handle);
    size_t length = begin_walk_path(new_name);
    if (length == 0) {
        return ASIDE_UNFINISHED;
    }
    if (!windows_delete_entry(FILE_ATTRIBUTE_DIRECTORY, length, 0, budget)) {
        return ASIDE_UNFINISHED;
    }
    count_deleted(budget);
    return ASIDE_DELETED;
}

// --- Wine on Linux: relative to open Unix directories -------------------------------

// The open Unix folder is a folder of the current Unix user that others cannot enter;
// its status in *status.
static bool unix_owner_only(int fd, struct linux_file_status *status)
{
    if (linux_fstat(fd, status) != 0) {
        return false;
    }
    return (status->mode & LINUX_S_IFMT) == LINUX_S_IFDIR && (long long)status->owner == linux_geteuid() &&
           (status->mode & LINUX_S_IRWXO) == 0; // whatever the group: Wine copies an owner-only folder's bits to it
}

// The Unix names of folder and aside: one parent (its text cut in place), two last
// components. Freed with HeapFree by the caller.
struct unix_names {
    char *folder;
    char *aside;
    const char *parent;
    const char *folder_name;
    const char *aside_name;
};

static bool split_unix_names(struct unix_names *names)
{
    char *folder_slash = names->folder != NULL ? strrchr(names->folder, '/') : NULL;
    char *aside_slash = names->aside != NULL ? strrchr(names->aside, '/') : NULL;
    if (folder_slash == NULL || aside_slash == NULL || folder_slash == names->folder) {
        return false;
    }
    size_t parent_length = (size_t)(folder_slash - names->folder);
    if ((size_t)(aside_slash - names->aside) != parent_length ||
        memcmp(names->folder, names->aside, parent_length) != 0) {
        return false;
    }
    *folder_slash = '\0';
    names->parent = names->folder;
    names->folder_name = folder_slash + 1;
    names->aside_name = aside_slash + 1;
    return true;
}

// Where a folder that is not the one checked cannot be moved back: the aside folder
// that holds it takes a name that no start removes.
#define KEPT_SUFFIX ".kept"
static void keep_aside_folder(int parent, const char *aside_name)
{
    char kept[UNIX_NAME_CAPACITY];
    size_t length = strlen(aside_name);
    if (length + sizeof KEPT_SUFFIX > sizeof kept) {
        return;
    }
    memcpy(kept, aside_name, length);
    memcpy(kept + length, KEPT_SUFFIX, sizeof KEPT_SUFFIX);
    linux_renameat2(parent, aside_name, parent, kept, LINUX_RENAME_NOREPLACE);
}

// Under Wine every rename acts by path, so what arrived in aside is checked against
// the folder checked before the move.
static enum aside_result unix_move_by_names(HANDLE folder_handle, uint64_t folder_index, uint64_t aside_index,
                                            const struct unix_names *names, struct deletion_budget *budget)
{
    long long parent = linux_openat(LINUX_AT_FDCWD, names->parent, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC);
    if (parent < 0) {
        return ASIDE_REFUSED;
    }
    const int folder_flags = LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC;
    enum aside_result result = ASIDE_REFUSED;
    long long aside = linux_openat((int)parent, names->aside_name, folder_flags);
    long long checked = linux_openat((int)parent, names->folder_name, folder_flags);
    struct linux_file_status aside_status, checked_status, arrived_status;
    bool ready = aside >= 0 && checked >= 0 && unix_owner_only((int)aside, &aside_status) &&
                 aside_status.inode == aside_index && unix_owner_only((int)checked, &checked_status) &&
                 checked_status.inode == folder_index;
    // A run under another Wine server holds its folder with a shared flock(2) (its in-use
    // mark), which that server's handles would not show here. Held exclusively from here
    // on, no run takes it up while it is deleted.
    if (ready && linux_flock((int)checked, LINUX_LOCK_EX | LINUX_LOCK_NB) != 0) {
        ready = false;
        result = ASIDE_IN_USE;
    }
    // The aside folder, held the same way, is in use to a sweep under another server too.
    if (ready) {
        linux_flock((int)aside, LINUX_LOCK_EX | LINUX_LOCK_NB);
    }
    if (!ready) {
        if (aside >= 0 && linux_fstat((int)aside, &aside_status) == 0 && aside_status.inode == aside_index) {
            linux_unlinkat((int)parent, names->aside_name, LINUX_AT_REMOVEDIR);
        }
        goto done;
    }
    if (linux_renameat2((int)parent, names->folder_name, (int)aside, names->folder_name, LINUX_RENAME_NOREPLACE) != 0) {
        linux_unlinkat((int)parent, names->aside_name, LINUX_AT_REMOVEDIR);
        goto done;
    }
    // Moved: from here on whatever is left stays in aside for a later start.
    SYS(CloseHandle)(folder_handle);
    folder_handle = NULL;
    {
        long long arrived = linux_openat((int)aside, names->folder_name, folder_flags);
        if (arrived == -LINUX_ENOTDIR || arrived == -LINUX_ELOOP) {
            // Exchanged for a link or a file between the check and the move: the name
            // goes, what it points to stays.
            linux_unlinkat((int)aside, names->folder_name, 0);
            linux_unlinkat((int)parent, names->aside_name, LINUX_AT_REMOVEDIR);
            goto done;
        }
        if (arrived < 0) {
            result = ASIDE_UNFINISHED;
            goto done;
        }
        bool same = linux_fstat((int)arrived, &arrived_status) == 0 && arrived_status.device == checked_status.device &&
                    arrived_status.inode == checked_status.inode;
        if (!same) {
            // Another folder was put in its place: it goes back, untouched.
            linux_close((int)arrived);
            if (linux_renameat2((int)aside, names->folder_name, (int)parent, names->folder_name,
                                LINUX_RENAME_NOREPLACE) == 0) {
                linux_unlinkat((int)parent, names->aside_name, LINUX_AT_REMOVEDIR);
            } else {
                keep_aside_folder((int)parent, names->aside_name);
            }
            goto done;
        }
        bool empty = wine_empty_unix_folder((int)arrived, /* windows_path */ NULL, 0, budget);
        linux_close((int)arrived);
        if (!empty || linux_unlinkat((int)aside, names->folder_name, LINUX_AT_REMOVEDIR) != 0) {
            result = ASIDE_UNFINISHED;
            goto done;
        }
        count_deleted(budget);
        // aside's own handle would keep a later start from finishing it, not its removal
        // here: the Unix side does not know of Windows sharing.
        result = linux_unlinkat((int)parent, names->aside_name, LINUX_AT_REMOVEDIR) == 0 ? ASIDE_DELETED
                                                                                         : ASIDE_UNFINISHED;
    }
done:
    if (folder_handle != NULL) {
        SYS(CloseHandle)(folder_handle);
    }
    if (checked >= 0) {
        linux_close((int)checked);
    }
    if (aside >= 0) {
        linux_close((int)aside);
    }
    linux_close((int)parent);
    return result;
}

// Moves what the open kept folder holds back into parent under the same names; true
// when nothing is left in it.
static bool unix_move_back(int kept, int parent)
{
    unsigned char entries[1024];
    bool empty = true;
    for (;;) {
        long long got = linux_getdents64(kept, entries, sizeof entries);
        if (got <= 0) {
            return got == 0 && empty;
        }
        for (long long at = 0; at < got; at += linux_dirent_length(entries, at)) {
            const char *name = linux_dirent_name(entries, at);
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
                continue;
            }
            // Never over anything: a name taken again keeps the kept folder for later.
            if (linux_renameat2(kept, name, parent, name, LINUX_RENAME_NOREPLACE) != 0) {
                empty = false;
            }
        }
    }
}

bool unix_restore_kept_folder(const wchar_t *kept)
{
    AcquireSRWLockExclusive(&aside_call.lock);
    char *name = wine_unix_file_name(kept);
    char *slash = name != NULL ? strrchr(name, '/') : NULL;
    bool restored = false;
    if (slash != NULL && slash != name && slash[1] != '\0') {
        *slash = '\0';
        long long parent = linux_openat(LINUX_AT_FDCWD, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC);
        long long folder = parent >= 0 ? linux_openat((int)parent, slash + 1,
                                                      LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW |
                                                          LINUX_O_CLOEXEC)
                                       : -1;
        struct linux_file_status status;
        // Only a kept folder of the user's own that nobody else can enter: what it holds
        // was put there by a sweep of the user's.
        if (folder >= 0 && unix_owner_only((int)folder, &status) && unix_move_back((int)folder, (int)parent)) {
            restored = linux_unlinkat((int)parent, slash + 1, LINUX_AT_REMOVEDIR) == 0;
        }
        if (folder >= 0) {
            linux_close((int)folder);
        }
        if (parent >= 0) {
            linux_close((int)parent);
        }
    }
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    ReleaseSRWLockExclusive(&aside_call.lock);
    return restored;
}

bool restore_kept_folder(const wchar_t *kept)
{
    bool (*restore)(const wchar_t *) = current_platform()->restore_kept_folder;
    return restore != NULL && restore(kept);
}

// --- both ---------------------------------------------------------------------------

// Makes aside owner-only and opens it; NULL when it existed or is not what was made.
static HANDLE make_aside_folder(const wchar_t *aside, uint64_t *index)
{
    DWORD error = ERROR_SUCCESS;
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
    if (descriptor == NULL) {
        return NULL;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, /* bInheritHandle */ FALSE};
    BOOL created = SYS(CreateDirectoryW)(aside, &attributes);
    SYS(LocalFree)(descriptor);
    if (!created) {
        return NULL;
    }
    // No DELETE access of its own: the move into it opens it as its target without
    // sharing deletion.
    HANDLE handle = open_for_move(aside, FILE_LIST_DIRECTORY | FILE_ADD_SUBDIRECTORY | FILE_ADD_FILE);
    DWORD attributes_found = 0;
    if (handle != INVALID_HANDLE_VALUE && file_index_of(handle, index, &attributes_found) &&
        is_plain_folder(attributes_found)) {
        return handle;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        SYS(CloseHandle)(handle);
    }
    return NULL;
}

// The last component of path, and the folder above it into aside_call.parent_final_path as its
// final path.
static const wchar_t *name_and_parent(const wchar_t *path)
{
    const wchar_t *last = wcsrchr(path, L'\\');
    if (last == NULL || last == path || last[1] == L'\0') {
        return NULL;
    }
    size_t parent_length = (size_t)(last - path);
    // "C:" alone names the drive's current folder: its root keeps the backslash.
    if (path[parent_length - 1] == L':') {
        parent_length++;
    }
    wchar_t parent[WIDE_PATH_CAPACITY];
    if (parent_length >= WIDE_PATH_CAPACITY) {
        return NULL;
    }
    wmemcpy(parent, path, parent_length);
    parent[parent_length] = L'\0';
    if (final_path_of(parent, aside_call.parent_final_path, FINAL_PATH_CAPACITY, NULL) != FINAL_PATH_FOUND) {
        return NULL;
    }
    return last + 1;
}

static enum aside_result move_aside_locked(const wchar_t *folder, const wchar_t *aside,
                                           struct deletion_budget *budget)
{
    const wchar_t *name = name_and_parent(folder);
    const wchar_t *aside_last = wcsrchr(aside, L'\\');
    // aside must be a sibling of folder: the move stays on one volume and in one parent.
    if (name == NULL || aside_last == NULL || aside_last - aside != name - 1 - folder ||
        wcsncmp(aside, folder, (size_t)(aside_last - aside)) != 0 || aside_last[1] == L'\0') {
        return ASIDE_REFUSED;
    }
    if (current_platform()->move_and_delete == NULL) {
        return ASIDE_REFUSED;
    }
    HANDLE handle = open_for_move(folder, DELETE);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            return ASIDE_IN_USE;
        }
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ASIDE_ABSENT : ASIDE_REFUSED;
    }
    unsigned char user[SECURITY_MAX_SID_SIZE];
    DWORD error = ERROR_SUCCESS;
    uint64_t folder_index = 0;
    DWORD attributes = 0;
    if (!file_index_of(handle, &folder_index, &attributes) || !is_plain_folder(attributes) ||
        !is_named_folder(handle, name) || !current_user_sid(user, &error) || !is_owner_only(handle, user)) {
        SYS(CloseHandle)(handle);
        return ASIDE_REFUSED;
    }
    uint64_t aside_index = 0;
    HANDLE aside_handle = make_aside_folder(aside, &aside_index);
    if (aside_handle == NULL) {
        SYS(CloseHandle)(handle);
        return ASIDE_REFUSED;
    }
    struct aside_move move = {handle, folder_index, folder, name, aside_handle, aside_index, aside};
    return current_platform()->move_and_delete(&move, budget);
}

enum aside_result windows_move_and_delete(const struct aside_move *move, struct deletion_budget *budget)
{
    enum aside_result result = windows_move_by_handle(move->folder_handle, move->aside, move->name, budget);
    if (result == ASIDE_REFUSED) {
        SYS(CloseHandle)(move->folder_handle);
    }
    // Its own handle would keep the aside folder from being removed.
    SYS(CloseHandle)(move->aside_handle);
    if (result != ASIDE_UNFINISHED && !SYS(RemoveDirectoryW)(move->aside)) {
        result = result == ASIDE_DELETED ? ASIDE_UNFINISHED : result;
    }
    return result;
}

enum aside_result unix_move_and_delete(const struct aside_move *move, struct deletion_budget *budget)
{
    enum aside_result result = ASIDE_REFUSED;
    struct unix_names names = {wine_unix_file_name(move->folder), wine_unix_file_name(move->aside), NULL, NULL, NULL};
    if (split_unix_names(&names)) {
        result = unix_move_by_names(move->folder_handle, move->folder_index, move->aside_index, &names, budget);
    } else {
        SYS(CloseHandle)(move->folder_handle);
    }
    SYS(HeapFree)(GetProcessHeap(), 0, names.folder);
    SYS(HeapFree)(GetProcessHeap(), 0, names.aside);
    SYS(CloseHandle)(move->aside_handle);
    return result;
}

enum aside_result move_aside_and_delete(const wchar_t *folder, const wchar_t *aside, struct deletion_budget *budget)
{
    AcquireSRWLockExclusive(&aside_call.lock);
    enum aside_result result = move_aside_locked(folder, aside, budget);
    ReleaseSRWLockExclusive(&aside_call.lock);
    return result;
}
