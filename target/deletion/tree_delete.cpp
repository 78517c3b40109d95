// Link-safe deletion of the target directory (and of any folder tree): every link in the
// tree is removed as a link, entries too long for the shell are deleted here, then the
// shell deletes what is left.
#include "target/deletion/tree_delete.h"

#include <string.h>

#include "base/system_calls.h"
#include "target/run_folder/in_use.h"
#include "target/deletion/link_walk.h"
#include "target/run_folder/target_directory.h"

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

// The link walk keeps its paths in these buffers; two clean-ups may overlap (handler
// thread and main flow), so one walk runs at a time.
static SRWLOCK link_walk_lock = SRWLOCK_INIT;
// The entry being looked at, the folder and the path below it, in the form that lifts
// MAX_PATH ("\\?\" before a drive path, "\\?\UNC\" for a share), so that every call of
// the walk reaches links and entries of any length.
static wchar_t walk_path[WALK_PATH_CAPACITY];
// How many units walk_path is longer than the same path as the shell sees it.
static size_t walk_prefix_growth;
// The final path of the walk's root.
static wchar_t root_final_path[FINAL_PATH_CAPACITY];
static WIN32_FIND_DATAW walk_find_data;
// Set for each walk: whether the links to look for are Wine's Unix links.
static bool walk_on_wine;
// Set while a walk deletes a tree in which no link was found just before: its entries
// are taken for what they show, without asking each one's final path.
static bool walk_trusts_entries;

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
    HANDLE file = CreateFileW(path,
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
        known = GetFileInformationByHandle(file, &information) != FALSE;
        if (known) {
            *attributes = information.dwFileAttributes;
        }
    }
    DWORD length = known ? get_final_path_by_handle(file, buffer, capacity) : 0;
    CloseHandle(file);
    return known && length != 0 && length < capacity ? FINAL_PATH_FOUND : FINAL_PATH_UNKNOWN;
}

// Removes the entry at walk_path as a link if it is one, never what it points to. On
// Windows every link (symbolic link or junction) is a reparse point; a link to a folder
// goes with RemoveDirectoryW and a link to a file with DeleteFileW, both of which act on
// the link itself. Under Wine see wine_links.cpp.
static enum link_removal remove_if_link(DWORD attributes, bool is_root)
{
    if (walk_trusts_entries && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return NOT_A_LINK;
    }
    if (walk_on_wine) {
        return wine_remove_if_link(walk_path, attributes, is_root);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return NOT_A_LINK;
    }
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    BOOL removed = directory ? RemoveDirectoryW(walk_path) : DeleteFileW(walk_path);
    return removed ? LINK_REMOVED : LINK_STAYS;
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

// Puts folder into walk_path in its long form and returns its length there; other forms
// than drive and share paths are taken as they are.
static size_t begin_walk_path(const wchar_t *folder)
{
    const wchar_t *rest = NULL;
    const wchar_t *prefix = long_path_prefix(folder, &rest);
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcsnlen(rest, WIDE_PATH_CAPACITY - 1);
    wmemcpy(walk_path, prefix, prefix_length);
    wmemcpy(walk_path + prefix_length, rest, rest_length);
    walk_path[prefix_length + rest_length] = L'\0';
    walk_prefix_growth = prefix_length - (size_t)(rest - folder);
    return prefix_length + rest_length;
}

// Units of walk_path (length units long) as the shell would see it.
static size_t shell_length(size_t length)
{
    return length - walk_prefix_growth;
}

// Appends "\" and name to walk_path; false (walk_path unchanged) when the path, as the
// shell would see it, would not fit in a wide path buffer.
static bool descend_into(size_t length, const wchar_t *name)
{
    size_t name_length = wcslen(name);
    if (shell_length(length) + 1 + name_length >= WIDE_PATH_CAPACITY) {
        return false;
    }
    walk_path[length] = L'\\';
    wmemcpy(walk_path + length + 1, name, name_length + 1);
    return true;
}

// True when the entry at walk_path is gone now, by this call or before it.
static bool deleted_or_gone(bool directory)
{
    if (directory ? RemoveDirectoryW(walk_path) : DeleteFileW(walk_path)) {
        return true;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes every link below the folder in walk_path (length units long) as a link and
// looks into every plain folder, never through a link. Entries whose path reaches
// SHELL_PATH_LIMIT, and with delete_all every entry, are deleted here. The frames stay
// small (the entry data is module-level), since the handler's thread has a small stack
// and the depth is bounded only by the path buffer.
static enum walk_result remove_links_below(size_t length, bool delete_all)
{
    wmemcpy(walk_path + length, L"\\*", 3);
    HANDLE find = FindFirstFileW(walk_path, &walk_find_data);
    DWORD find_error = find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    walk_path[length] = L'\0';
    if (find == INVALID_HANDLE_VALUE) {
        // Gone under our feet: another clean-up removed it.
        return find_error == ERROR_FILE_NOT_FOUND || find_error == ERROR_PATH_NOT_FOUND ? WALK_CLEAR : WALK_UNSAFE;
    }
    enum walk_result result = WALK_CLEAR;
    do {
        const wchar_t *name = walk_find_data.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) {
            continue;
        }
        DWORD attributes = walk_find_data.dwFileAttributes;
        bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!descend_into(length, name)) {
            result = WALK_UNSAFE;
            continue;
        }
        size_t entry_length = wcslen(walk_path);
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
        walk_path[length] = L'\0';
    } while (FindNextFileW(find, &walk_find_data));
    FindClose(find);
    return result;
}

// True when nothing in the tree below the folder in walk_path (length units long) is or
// may be a link and every folder of it could be read: no entry shows a reparse point,
// and under Wine on Linux no Unix folder of it holds a link (one read of each folder,
// where asking each entry's final path costs about 100 µs an entry). Under Wine on
// another host the question stays open: false.
static bool tree_shows_no_link(size_t length, bool unix_folders_readable)
{
    if (walk_on_wine && (!unix_folders_readable || wine_folder_holds_link(walk_path))) {
        return false;
    }
    wmemcpy(walk_path + length, L"\\*", 3);
    HANDLE find = FindFirstFileExW(walk_path, FindExInfoBasic, &walk_find_data, FindExSearchNameMatch,
                                   /* lpSearchFilter */ NULL, FIND_FIRST_EX_LARGE_FETCH);
    walk_path[length] = L'\0';
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool clear = true;
    do {
        const wchar_t *name = walk_find_data.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) {
            continue;
        }
        DWORD attributes = walk_find_data.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !descend_into(length, name)) {
            clear = false;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // The find data is shared by every level; this level's search goes on below.
            clear = tree_shows_no_link(wcslen(walk_path), unix_folders_readable);
        }
        walk_path[length] = L'\0';
    } while (clear && FindNextFileW(find, &walk_find_data));
    FindClose(find);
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
    enum final_path_result root = final_path_of(walk_path, root_final_path, FINAL_PATH_CAPACITY, &attributes);
    if (root != FINAL_PATH_FOUND) {
        // Gone, or of a nature we cannot tell: then the shell can reach no more than we
        // could, or must not be trusted with it.
        return root == FINAL_PATH_ABSENT;
    }
    walk_on_wine = wine_link_walk_begin(root_final_path, length);
    enum link_removal removal = remove_if_link(attributes, /* is_root */ true);
    if (removal != NOT_A_LINK || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return removal != LINK_STAYS;
    }
    // A folder too long for the shell is emptied and removed here, and the shell never
    // sees it; so is one in which an entry too long for the shell stays.
    bool delete_here = shell_length(length) >= SHELL_PATH_LIMIT;
    if (!delete_here && tree_shows_no_link(length, !walk_on_wine || running_on_wine_linux())) {
        // The walk visits every entry anyway, so where no link was found it deletes them
        // as it goes: Wine's shell takes 2.4 s for 3,000 files that a walk deletes in
        // 0.2 s. The shell is left the emptied folder, or, where an entry would not go
        // (read-only, held open), the rest by the way below, so its retries and their
        // outcome stay as they were. A link made in between by the user's own processes
        // (nobody else can write into an owner-only folder) still shows as a reparse
        // point on Windows and for a folder under Wine.
        walk_trusts_entries = true;
        enum walk_result emptied = remove_links_below(length, /* delete_all */ true);
        walk_trusts_entries = false;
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
        RemoveDirectoryW(walk_path);
    }
    return false;
}

// Deletes folder's tree through the shell, once every link in it has been removed as a
// link. The shell follows links (Wine's removes a linked folder's files outside the
// tree), so while a link stays the call is skipped and the tree kept.
static void delete_tree_once(const wchar_t *folder)
{
    AcquireSRWLockExclusive(&link_walk_lock);
    bool shell_may_delete = prepare_tree_for_shell(folder);
    ReleaseSRWLockExclusive(&link_walk_lock);
    if (!shell_may_delete) {
        return;
    }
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

static bool directory_exists(const wchar_t *folder)
{
    DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void delete_directory_tree(const wchar_t *folder, int retries)
{
    delete_tree_once(folder);
    for (int attempt = 0; attempt < retries; attempt++) {
        if (!directory_exists(folder)) {
            return;
        }
        Sleep(DELETION_RETRY_PAUSE_MS);
        delete_tree_once(folder);
    }
}

void delete_target_directory(struct made_folder *made)
{
    // A folder found at the target path is not ours (see create_target_directory): one
    // this process has not made is never deleted.
    if (!made->made.load()) {
        return;
    }
    // This process's own mark would keep the folder itself from being removed.
    release_target_directory_mark(made);
    delete_directory_tree(made->path, DELETION_RETRIES);
}
