// Link-safe deletion of the target directory (and of any folder tree): every link in the
// tree is removed as a link, entries too long for the shell are deleted here, then the
// shell deletes what is left (nothing, where the walk could delete every entry).
#include "target/deletion/tree_delete.h"

#include <string.h>

#include "base/system_calls.h"
#include "target/deletion/link_walk.h"
#include "target/folder_listing.h"
#include "target/platform.h"
#include "target/run_folder/in_use.h"
#include "target/run_folder/target_directory.h"
#include "target/wine/linux_calls.h"

// One path, its NUL and the list's closing NUL.
#define DELETION_LIST_CAPACITY (WIDE_PATH_CAPACITY + 1)

// Silent and without questions or error boxes; no FOF_ALLOWUNDO, so nothing goes to the
// recycle bin.
#define DELETION_FLAGS (FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI)

// The longest path the shell's deletion is given to see, in units. API oddity: Wine's
// SHFileOperationW deletes the contents of the process's current directory when the tree
// holds a folder whose path reaches MAX_PATH (measured: 260 units), and fails on files
// from 258 on; Windows' shell has MAX_PATH buffers too. Entries from this length on are
// deleted by the walk itself, with the long-path prefix, before the shell runs.
#define SHELL_PATH_LIMIT (MAX_PATH - 12)

// "\\?\UNC\" takes the place of a share path's "\\": at most 6 units more.
#define WALK_PATH_CAPACITY (WIDE_PATH_CAPACITY + 8)

// The link walk's context. Two clean-ups may overlap (the console handler's thread and
// the main flow) and the made folder's record is read by both, so one walk runs at a
// time, under lock, which also guards every made_identity; its buffers (about 50 KiB)
// stay out of the stacks of the threads the system starts for console events and the
// session's end. The process's for that reason.
static struct {
    SRWLOCK lock;
    // The entry being looked at, the folder and the path below it, in the form that
    // lifts MAX_PATH ("\\?\" before a drive path, "\\?\UNC\" for a share), so that every
    // call of the walk reaches links and entries of any length.
    wchar_t path[WALK_PATH_CAPACITY];
    // How many units path is longer than the same path as the shell sees it.
    size_t prefix_growth;
    // The final path of the walk's root.
    wchar_t root_final_path[FINAL_PATH_CAPACITY];
    WIN32_FIND_DATAW find_data;
    // Set while a walk deletes a tree in which no link was found just before: its
    // entries are taken for what they show, without asking each one's final path.
    bool trusts_entries;
    // The Windows path of the own folder for the Wine form's sharing questions.
    wchar_t made_share_path[WALK_PATH_CAPACITY];
} walk_state;  // Zeroed, as static storage is: the lock is SRWLOCK_INIT.

// What a walk leaves, in rising order of gravity.
enum walk_result {
    // No link is left, nor any entry the walk had to delete itself.
    WALK_CLEAR,
    // An ordinary entry that the walk had to delete stays (read-only, held open). The
    // folders that hold it may be too long for the shell, so the shell must not run;
    // the walk deletes the rest of the tree itself.
    WALK_ENTRY_STAYS,
    // A link, or an entry that may be one, stays, or part of the tree could not be
    // looked at: nothing may delete the tree as a whole then.
    WALK_UNSAFE
};

static enum walk_result worse(enum walk_result a, enum walk_result b)
{
    return a > b ? a : b;
}

enum final_path_result final_path_of(const wchar_t *path, wchar_t *buffer, DWORD capacity, DWORD *attributes)
{
    // No access asked: the entry may be held open by the application with any sharing.
    HANDLE file = SYS(CreateFileW)(path,
                              /* dwDesiredAccess */ 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /* lpSecurityAttributes */ NULL,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              /* hTemplateFile */ NULL);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FINAL_PATH_ABSENT
                                                                                : FINAL_PATH_UNKNOWN;
    }
    // From here on every failure leaves the entry's nature unknown, whatever error code
    // a later call leaves behind.
    bool known = true;
    if (attributes != NULL) {
        BY_HANDLE_FILE_INFORMATION information;
        known = SYS(GetFileInformationByHandle)(file, &information) != FALSE;
        if (known) {
            *attributes = information.dwFileAttributes;
        }
    }
    DWORD length = known ? get_final_path_by_handle(file, buffer, capacity) : 0;
    SYS(CloseHandle)(file);
    return known && length != 0 && length < capacity ? FINAL_PATH_FOUND : FINAL_PATH_UNKNOWN;
}

// Removes the entry at walk_state.path as a link if it is one, never what it points to.
static enum link_removal remove_if_link(DWORD attributes, bool is_root)
{
    if (walk_state.trusts_entries && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return NOT_A_LINK;
    }
    return current_platform()->remove_if_link(walk_state.path, attributes, is_root);
}

void windows_begin_link_walk(const wchar_t *root_final, size_t root_length)
{
    (void)root_final;
    (void)root_length;
}

// On Windows every link (symbolic link or junction) is a reparse point; a link to a
// folder goes with RemoveDirectoryW and a link to a file with DeleteFileW, both of which
// act on the link itself. Under Wine see wine_links.cpp.
enum link_removal windows_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root)
{
    (void)is_root;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return NOT_A_LINK;
    }
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    BOOL removed = directory ? SYS(RemoveDirectoryW)(path) : SYS(DeleteFileW)(path);
    return removed ? LINK_REMOVED : LINK_STAYS;
}

// Windows shows every link as a reparse point.
bool windows_folder_hides_no_link(const wchar_t *path)
{
    (void)path;
    return false;
}

const wchar_t *long_path_prefix(const wchar_t *path, const wchar_t **rest)
{
    *rest = path;
    if (path[0] != L'\0' && path[1] == L':') {
        return L"\\\\?\\";
    }
    if (path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.') {
        *rest = path + 2;
        return L"\\\\?\\UNC\\";
    }
    return L"";
}

// Puts folder into walk_state.path in its long form and returns its length there; other forms
// than drive and share paths are taken as they are.
static size_t begin_walk_path(const wchar_t *folder)
{
    const wchar_t *rest = NULL;
    const wchar_t *prefix = long_path_prefix(folder, &rest);
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcsnlen(rest, WIDE_PATH_CAPACITY - 1);
    wmemcpy(walk_state.path, prefix, prefix_length);
    wmemcpy(walk_state.path + prefix_length, rest, rest_length);
    walk_state.path[prefix_length + rest_length] = L'\0';
    walk_state.prefix_growth = prefix_length - (size_t)(rest - folder);
    return prefix_length + rest_length;
}

// Units of walk_state.path (length units long) as the shell would see it.
static size_t shell_length(size_t length)
{
    return length - walk_state.prefix_growth;
}

// Appends "\" and name to walk_state.path; false (walk_state.path unchanged) when the path, as the
// shell would see it, would not fit in a wide path buffer.
static bool descend_into(size_t length, const wchar_t *name)
{
    size_t name_length = wcslen(name);
    if (shell_length(length) + 1 + name_length >= WIDE_PATH_CAPACITY) {
        return false;
    }
    walk_state.path[length] = L'\\';
    wmemcpy(walk_state.path + length + 1, name, name_length + 1);
    return true;
}

// True when the entry at walk_state.path is gone now, by this call or before it.
static bool deleted_or_gone(bool directory)
{
    if (directory ? SYS(RemoveDirectoryW)(walk_state.path) : SYS(DeleteFileW)(walk_state.path)) {
        return true;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes every link below the folder in walk_state.path (length units long) as a link and
// looks into every plain folder, never through a link. Entries whose path reaches
// SHELL_PATH_LIMIT, and with delete_all every entry, are deleted here. The frames stay
// small (the entry data is module-level), since the handler's thread has a small stack
// and the depth is bounded only by the path buffer.
static enum walk_result remove_links_below(size_t length, bool delete_all)
{
    wmemcpy(walk_state.path + length, L"\\*", 3);
    struct folder_listing listing;
    bool listed = begin_folder_listing(&listing, walk_state.path, &walk_state.find_data);
    DWORD find_error = listed ? ERROR_SUCCESS : GetLastError();
    walk_state.path[length] = L'\0';
    if (!listed) {
        // Gone under our feet: another clean-up removed it.
        return find_error == ERROR_FILE_NOT_FOUND || find_error == ERROR_PATH_NOT_FOUND ? WALK_CLEAR : WALK_UNSAFE;
    }
    enum walk_result result = WALK_CLEAR;
    while (next_folder_entry(&listing)) {
        const wchar_t *name = walk_state.find_data.cFileName;
        DWORD attributes = walk_state.find_data.dwFileAttributes;
        bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!descend_into(length, name)) {
            result = WALK_UNSAFE;
            continue;
        }
        size_t entry_length = wcslen(walk_state.path);
        // Too long for the shell: this entry and all below it are deleted here.
        bool delete_here = delete_all || shell_length(entry_length) >= SHELL_PATH_LIMIT;
        enum link_removal removal = remove_if_link(attributes, /* is_root */ false);
        if (removal == LINK_STAYS) {
            result = WALK_UNSAFE;
        } else if (removal == NOT_A_LINK && directory) {
            enum walk_result below = remove_links_below(entry_length, delete_here);
            result = worse(result, below);
            if (delete_here && below != WALK_UNSAFE && !deleted_or_gone(/* directory */ true)) {
                result = worse(result, WALK_ENTRY_STAYS);
            }
        } else if (removal == NOT_A_LINK && delete_here && !deleted_or_gone(/* directory */ false)) {
            result = worse(result, WALK_ENTRY_STAYS);
        }
        walk_state.path[length] = L'\0';
    }
    end_folder_listing(&listing);
    return result;
}

// True when nothing in the tree below the folder in walk_state.path (length units long) is or
// may be a link and every folder of it could be read: no entry shows a reparse point,
// and no folder hides one (under Wine on Linux one read of each Unix folder, where
// asking each entry's final path costs about 100 µs an entry; under Wine on another host
// the question stays open: false).
static bool tree_shows_no_link(size_t length)
{
    if (current_platform()->folder_hides_link(walk_state.path)) {
        return false;
    }
    wmemcpy(walk_state.path + length, L"\\*", 3);
    struct folder_listing listing;
    bool listed = begin_folder_listing(&listing, walk_state.path, &walk_state.find_data);
    walk_state.path[length] = L'\0';
    if (!listed) {
        return false;
    }
    bool clear = true;
    while (clear && next_folder_entry(&listing)) {
        const wchar_t *name = walk_state.find_data.cFileName;
        DWORD attributes = walk_state.find_data.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !descend_into(length, name)) {
            clear = false;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // The find data is shared by every level; this level's search goes on below.
            clear = tree_shows_no_link(wcslen(walk_state.path));
        }
        walk_state.path[length] = L'\0';
    }
    end_folder_listing(&listing);
    return clear;
}

// Removes every link in folder's tree, folder itself included if it has become one, and
// deletes what the shell must not see. True when the shell may delete what is left: no
// link remains and every part of the tree was looked at (a tree that is gone is safe
// too).
static bool prepare_tree_for_shell(const wchar_t *folder)
{
    size_t length = begin_walk_path(folder);
    DWORD attributes = 0;
    enum final_path_result root = final_path_of(walk_state.path, walk_state.root_final_path, FINAL_PATH_CAPACITY, &attributes);
    if (root != FINAL_PATH_FOUND) {
        // Gone, or of a nature we cannot tell: then the shell can reach no more than we
        // could, or must not be trusted with it.
        return root == FINAL_PATH_ABSENT;
    }
    current_platform()->begin_link_walk(walk_state.root_final_path, length);
    enum link_removal removal = remove_if_link(attributes, /* is_root */ true);
    if (removal != NOT_A_LINK || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return removal != LINK_STAYS;
    }
    // A folder too long for the shell is emptied and removed here, and the shell never
    // sees it; so is one in which an entry too long for the shell stays.
    bool delete_here = shell_length(length) >= SHELL_PATH_LIMIT;
    if (!delete_here && tree_shows_no_link(length)) {
        // The walk visits every entry anyway, so where no link was found it deletes them
        // as it goes: Wine's shell takes 2.4 s for 3,000 files that a walk deletes in
        // 0.2 s. The emptied folder is removed after the walk (by the shell, if it will
        // not go), or, where an entry would not go (read-only, held open), the shell is
        // left the rest by the way below, so its retries and their outcome stay as they
        // were. A link made in between by the user's own processes
        // (nobody else can write into an owner-only folder) still shows as a reparse
        // point on Windows and for a folder under Wine.
        walk_state.trusts_entries = true;
        enum walk_result emptied = remove_links_below(length, /* delete_all */ true);
        walk_state.trusts_entries = false;
        if (emptied != WALK_ENTRY_STAYS) {
            return emptied == WALK_CLEAR;
        }
    }
    enum walk_result result = remove_links_below(length, delete_here);
    if (result == WALK_ENTRY_STAYS && !delete_here) {
        delete_here = true;
        result = remove_links_below(length, /* delete_all */ true);
    }
    if (!delete_here) {
        return result == WALK_CLEAR;
    }
    if (result != WALK_UNSAFE) {
        SYS(RemoveDirectoryW)(walk_state.path);
    }
    return false;
}

// Deletes folder's tree through the shell. The shell follows links (Wine's removes a
// linked folder's files outside the tree), so it is called only once every link in the
// tree has been removed as a link.
static void shell_delete_tree(const wchar_t *folder)
{
    // A buffer of its own: whatever follows the folder's terminator must never become a
    // second path of the list.
    wchar_t deletion_list[DELETION_LIST_CAPACITY];
    size_t length = wcsnlen(folder, WIDE_PATH_CAPACITY - 1);
    wmemcpy(deletion_list, folder, length);
    deletion_list[length] = L'\0';
    deletion_list[length + 1] = L'\0';

    SHFILEOPSTRUCTW request = {};
    request.hwnd = NULL;
    request.wFunc = FO_DELETE;
    request.pFrom = deletion_list;
    request.pTo = L"";
    request.fFlags = DELETION_FLAGS;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = NULL;
    request.lpszProgressTitle = L"";
    shell_file_operation(&request);
}

// True when folder is gone once it has been removed as an empty folder. The walk has
// emptied it in the usual case, and removing it is all that is left; the shell (whose
// first call loads COM, about 10 ms under Wine) deletes only what will not go that way.
static bool emptied_folder_removed(const wchar_t *folder)
{
    if (SYS(RemoveDirectoryW)(folder)) {
        return true;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// One attempt at folder's tree: links removed as links, then the emptied folder removed
// or, where that fails, the shell, unless a link stays (the tree is kept then).
static void delete_tree_once(const wchar_t *folder)
{
    AcquireSRWLockExclusive(&walk_state.lock);
    bool shell_may_delete = prepare_tree_for_shell(folder);
    ReleaseSRWLockExclusive(&walk_state.lock);
    if (shell_may_delete && !emptied_folder_removed(folder)) {
        shell_delete_tree(folder);
    }
}

static bool directory_exists(const wchar_t *folder)
{
    DWORD attributes = SYS(GetFileAttributesW)(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void delete_directory_tree(const wchar_t *folder, int retries)
{
    delete_tree_once(folder);
    for (int attempt = 0; attempt < retries; attempt++) {
        if (!directory_exists(folder)) {
            return;
        }
        SYS(Sleep)(DELETION_RETRY_PAUSE_MS);
        delete_tree_once(folder);
    }
}

// --- The folder this run made, by identity ------------------------------------------

// Both forms fill their part of made->identity at remember_made_directory; one clean-up
// works on it at a time (walk_state.lock).

static bool plain_folder_identity(HANDLE handle, DWORD *volume, uint64_t *index)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!SYS(GetFileInformationByHandle)(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    *volume = information.dwVolumeSerialNumber;
    *index = ((uint64_t)information.nFileIndexHigh << 32) | information.nFileIndexLow;
    return true;
}

// Back to nothing recorded, everything held let go.
static void forget_made_directory(struct made_identity *identity)
{
    if (identity->handle != NULL && identity->handle != INVALID_HANDLE_VALUE) {
        SYS(CloseHandle)(identity->handle);
    }
    if (identity->unix_form && identity->fd >= 0) {
        linux_close((int)identity->fd);
    }
    if (identity->unix_parent != NULL) {
        SYS(HeapFree)(GetProcessHeap(), 0, identity->unix_parent);
    }
    struct made_identity none = {};
    *identity = none;
}

// Windows form: the folder's handle and identity. Only this process and the system can
// write into an owner-only folder, and it is opened without following a link.
bool windows_remember_made(const wchar_t *path, struct made_identity *identity)
{
    identity->handle = SYS(CreateFileW)(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   /* hTemplateFile */ NULL);
    return identity->handle != INVALID_HANDLE_VALUE &&
           plain_folder_identity(identity->handle, &identity->volume, &identity->index);
}

// Wine form: the folder open on the Unix side, not through a link, the current Unix
// user's: a held Windows handle stops no Unix rename, so the clean-up works through
// this one.
static bool wine_hold_made(const wchar_t *path, struct made_identity *identity)
{
    char *name = wine_unix_file_name(path);
    char *slash = name != NULL ? strrchr(name, '/') : NULL;
    if (slash == NULL || slash == name || slash[1] == '\0') {
        SYS(HeapFree)(GetProcessHeap(), 0, name);
        return false;
    }
    identity->unix_form = true;
    identity->fd =
        linux_openat(LINUX_AT_FDCWD, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
    *slash = '\0';
    identity->unix_parent = name;
    identity->unix_name = slash + 1;
    struct linux_file_status status;
    if (identity->fd < 0 || linux_fstat((int)identity->fd, &status) != 0 ||
        (status.mode & LINUX_S_IFMT) != LINUX_S_IFDIR || (long long)status.owner != linux_geteuid()) {
        return false;
    }
    identity->device = status.device;
    identity->inode = status.inode;
    return true;
}

// Where the Unix side cannot be asked, the Windows form is what is left.
bool wine_remember_made(const wchar_t *path, struct made_identity *identity)
{
    if (wine_hold_made(path, identity)) {
        return true;
    }
    forget_made_directory(identity);
    return windows_remember_made(path, identity);
}

void remember_made_directory(struct made_folder *made)
{
    struct made_identity *identity = &made->identity;
    AcquireSRWLockExclusive(&walk_state.lock);
    forget_made_directory(identity);
    if (current_platform()->remember_made(made->path, identity)) {
        identity->state = MADE_HELD;
    } else {
        forget_made_directory(identity);
    }
    ReleaseSRWLockExclusive(&walk_state.lock);
}

// What one attempt at the own folder's deletion came to.
enum made_deletion {
    // Removed now or before.
    MADE_GONE,
    // The folder at the path is not the one made (or what it is cannot be told): left
    // alone, never tried again.
    MADE_NOT_OURS,
    // Something stays (held open, in use by a process of the run): tried again.
    MADE_STAYS
};

// Opens the own folder's path without following a link and without sharing deletion,
// with access (which must read or delete, or the system keeps no sharing for it), and
// checks that it is the folder made. INVALID_HANDLE_VALUE with *result otherwise.
static HANDLE open_made_checked(const struct made_folder *made, DWORD access, enum made_deletion *result)
{
    HANDLE folder = SYS(CreateFileW)(made->path, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE,
                                /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                /* hTemplateFile */ NULL);
    if (folder == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Held by a process of the run (its inherited in-use mark) or gone; anything else
        // leaves what is there alone.
        if (error == ERROR_SHARING_VIOLATION) {
            *result = MADE_STAYS;
        } else {
            *result = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? MADE_GONE : MADE_NOT_OURS;
        }
        return INVALID_HANDLE_VALUE;
    }
    DWORD volume = 0;
    uint64_t index = 0;
    if (!plain_folder_identity(folder, &volume, &index) || volume != made->identity.volume ||
        index != made->identity.index) {
        SYS(CloseHandle)(folder);
        *result = MADE_NOT_OURS;
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

// Windows form. Held without sharing deletion, the folder can be neither moved nor
// deleted by anyone else while the walk and the shell run, and what the path names is
// checked against the identity first. The folder itself goes through a second handle,
// checked again, since a handle that may delete keeps the walk's own listing out (Wine)
// and the shell's removal by path fails while the first is held. The shell runs outside
// walk_state.lock, as for any tree: a console event may start a second clean-up from
// inside it.
static enum made_deletion windows_delete_made_once(struct made_folder *made)
{
    struct made_identity *identity = &made->identity;
    enum made_deletion result = MADE_STAYS;
    AcquireSRWLockExclusive(&walk_state.lock);
    enum made_identity_state state = identity->state;
    HANDLE folder =
        state == MADE_HELD ? open_made_checked(made, FILE_LIST_DIRECTORY, &result) : INVALID_HANDLE_VALUE;
    result = state == MADE_REMOVED ? MADE_GONE : state == MADE_UNKNOWN ? MADE_NOT_OURS : result;
    bool shell_may_delete = folder != INVALID_HANDLE_VALUE && prepare_tree_for_shell(made->path);
    ReleaseSRWLockExclusive(&walk_state.lock);
    if (folder == INVALID_HANDLE_VALUE) {
        return result;
    }
    if (shell_may_delete) {
        shell_delete_tree(made->path);
    }
    SYS(CloseHandle)(folder);
    AcquireSRWLockExclusive(&walk_state.lock);
    if (identity->state != MADE_HELD) {
        result = identity->state == MADE_REMOVED ? MADE_GONE : MADE_NOT_OURS;
    } else if ((folder = open_made_checked(made, DELETE, &result)) != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO disposition = {/* DeleteFile */ TRUE};
        bool removed =
            SYS(SetFileInformationByHandle)(folder, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
        // The remembered handle is the last one that keeps it.
        if (removed) {
            forget_made_directory(identity);
            identity->state = MADE_REMOVED;
        }
        SYS(CloseHandle)(folder);
        result = removed ? MADE_GONE : MADE_STAYS;
    }
    ReleaseSRWLockExclusive(&walk_state.lock);
    return result;
}


// Whether a process of the run holds the own folder without sharing its deletion (its
// inherited in-use mark), as the Windows form's removal would find: asked by path, only
// opened.
static bool made_held_by_run(void)
{
    HANDLE probe = SYS(CreateFileW)(walk_state.made_share_path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               /* lpSecurityAttributes */ NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               /* hTemplateFile */ NULL);
    if (probe == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    SYS(CloseHandle)(probe);
    return false;
}

// Wine form. Emptied through the folder held since it was made, wherever it is now;
// the name in the folder above is removed only while it still names that folder.
static enum made_deletion wine_delete_made_once(const struct made_folder *made)
{
    const struct made_identity *identity = &made->identity;
    begin_walk_path(made->path);
    wmemcpy(walk_state.made_share_path, walk_state.path, WALK_PATH_CAPACITY);
    // A fresh open of the held folder itself for each attempt: a listing goes on from
    // where the last one ended.
    long long walk = linux_openat((int)identity->fd, ".", LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC);
    if (walk < 0) {
        return MADE_STAYS;
    }
    bool empty = wine_empty_unix_folder((int)walk, walk_state.made_share_path, WALK_PATH_CAPACITY, /* budget */ NULL);
    linux_close((int)walk);
    long long parent =
        linux_openat(LINUX_AT_FDCWD, identity->unix_parent, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC);
    if (parent < 0) {
        return parent == -LINUX_ENOENT ? MADE_NOT_OURS : MADE_STAYS;
    }
    struct linux_file_status named;
    long long status = linux_fstatat((int)parent, identity->unix_name, LINUX_AT_SYMLINK_NOFOLLOW, &named);
    enum made_deletion result = MADE_NOT_OURS;
    if (status == 0 && named.device == identity->device && named.inode == identity->inode) {
        if (!empty || made_held_by_run()) {
            result = MADE_STAYS;
        } else {
            long long removed = linux_unlinkat((int)parent, identity->unix_name, LINUX_AT_REMOVEDIR);
            result = removed == 0 || removed == -LINUX_ENOENT ? MADE_GONE : MADE_STAYS;
        }
    }
    linux_close((int)parent);
    return result;
}

static enum made_deletion wine_delete_made_locked(struct made_folder *made)
{
    struct made_identity *identity = &made->identity;
    AcquireSRWLockExclusive(&walk_state.lock);
    enum made_deletion result = MADE_NOT_OURS;
    if (identity->state == MADE_REMOVED) {
        result = MADE_GONE;
    } else if (identity->state == MADE_HELD && identity->unix_form) {
        result = wine_delete_made_once(made);
        if (result == MADE_GONE) {
            forget_made_directory(identity);
            identity->state = MADE_REMOVED;
        }
    }
    ReleaseSRWLockExclusive(&walk_state.lock);
    return result;
}

// One attempt by the form the folder was recorded in.
static enum made_deletion delete_made_once(struct made_folder *made)
{
    AcquireSRWLockShared(&walk_state.lock);
    bool unix_form = made->identity.unix_form;
    ReleaseSRWLockShared(&walk_state.lock);
    return unix_form ? wine_delete_made_locked(made) : windows_delete_made_once(made);
}

void delete_target_directory(struct made_folder *made)
{
    // A folder found at the target path is not ours (see create_target_directory): one
    // this process has not made is never deleted, nor one that has taken the place of
    // the one it made.
    if (!made->made.load()) {
        return;
    }
    // This process's own mark would keep the folder itself from being removed.
    release_target_directory_mark(made);
    for (int attempt = 0; attempt <= DELETION_RETRIES; attempt++) {
        if (attempt > 0) {
            SYS(Sleep)(DELETION_RETRY_PAUSE_MS);
        }
        if (delete_made_once(made) != MADE_STAYS) {
            return;
        }
    }
}
