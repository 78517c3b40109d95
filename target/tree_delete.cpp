// Link-safe deletion of the target directory: every link in the tree is removed as a
// link, then the shell deletes what is left.
#include "target/target_directory.h"

#include <string.h>

#include "base/system_calls.h"
#include "target/link_walk.h"

// One path, its NUL and the list's closing NUL.
#define DELETION_LIST_CAPACITY (WIDE_PATH_CAPACITY + 1)

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI; no FOF_ALLOWUNDO, so nothing goes to
// the recycle bin.
#define DELETION_FLAGS 0x0414

// The longest path the shell's deletion is given to see, in units. API oddity: Wine's
// SHFileOperationW deletes the contents of the process's current directory when the tree
// holds a folder whose path reaches MAX_PATH (measured: 260 units), and fails on files
// from 258 on; Windows' shell has MAX_PATH buffers too. Entries from this length on are
// deleted by the walk itself, with the long-path prefix, before the shell runs.
#define SHELL_PATH_LIMIT (MAX_PATH - 12)

// A walk path with the "\\?\UNC\" prefix in front.
#define LONG_FORM_CAPACITY (WIDE_PATH_CAPACITY + 8)

// The link walk keeps its paths in these buffers; two clean-ups may overlap (handler
// thread and main flow), so one walk runs at a time.
static SRWLOCK link_walk_lock = SRWLOCK_INIT;
// The entry being looked at: the target directory and the path below it.
static wchar_t walk_path[WIDE_PATH_CAPACITY];
// The final path of the target directory.
static wchar_t root_final_path[FINAL_PATH_CAPACITY];
static WIN32_FIND_DATAW walk_find_data;
// walk_path in the form that lifts MAX_PATH for the calls that the walk makes itself.
static wchar_t long_form_path[LONG_FORM_CAPACITY];
// Set for each walk: whether the links to look for are Wine's Unix links.
static bool walk_on_wine;

bool final_path_of(const wchar_t *path, wchar_t *buffer, DWORD capacity, DWORD *attributes)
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
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool have_attributes = attributes == NULL || GetFileInformationByHandle(file, &information);
    if (attributes != NULL && have_attributes) {
        *attributes = information.dwFileAttributes;
    }
    DWORD length = get_final_path_by_handle(file, buffer, capacity);
    CloseHandle(file);
    return have_attributes && length != 0 && length < capacity;
}

// Removes the entry at walk_path as a link if it is one, never what it points to. On
// Windows every link (symbolic link or junction) is a reparse point; a link to a folder
// goes with RemoveDirectoryW and a link to a file with DeleteFileW, both of which act on
// the link itself. Under Wine see wine_links.cpp.
static enum link_removal remove_if_link(DWORD attributes, bool is_root)
{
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

// Appends "\" and name to walk_path; false (walk_path unchanged) when it does not fit.
static bool descend_into(size_t length, const wchar_t *name)
{
    size_t name_length = wcslen(name);
    if (length + 1 + name_length >= WIDE_PATH_CAPACITY) {
        return false;
    }
    walk_path[length] = L'\\';
    wmemcpy(walk_path + length + 1, name, name_length + 1);
    return true;
}

// Fills long_form_path with walk_path behind "\\?\" (drive paths) or "\\?\UNC\" (shares);
// other forms are taken as they are.
static const wchar_t *long_form_of_walk_path(void)
{
    const wchar_t *prefix = L"";
    const wchar_t *rest = walk_path;
    if (walk_path[0] != L'\0' && walk_path[1] == L':') {
        prefix = L"\\\\?\\";
    } else if (walk_path[0] == L'\\' && walk_path[1] == L'\\' && walk_path[2] != L'?' && walk_path[2] != L'.') {
        prefix = L"\\\\?\\UNC\\";
        rest = walk_path + 2;
    }
    size_t prefix_length = wcslen(prefix);
    wmemcpy(long_form_path, prefix, prefix_length);
    wcscpy(long_form_path + prefix_length, rest);
    return long_form_path;
}

// Removes every link below the folder in walk_path (length units long) as a link and
// looks into every plain folder, never through a link. Entries whose path reaches
// SHELL_PATH_LIMIT, and with delete_all every entry, are deleted here. False when a link
// or such an entry stays, or when part of the tree could not be looked at: the shell
// must not delete the tree then. The frames stay small (the entry data is module-level),
// since the handler's thread has a small stack and the depth is bounded only by the path
// buffer.
static bool remove_links_below(size_t length, bool delete_all)
{
    if (length + 2 >= WIDE_PATH_CAPACITY) {
        return false;
    }
    wmemcpy(walk_path + length, L"\\*", 3);
    HANDLE find = FindFirstFileW(long_form_of_walk_path(), &walk_find_data);
    walk_path[length] = L'\0';
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Gone under our feet: another clean-up removed it.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    bool all_safe = true;
    do {
        const wchar_t *name = walk_find_data.cFileName;
        if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) {
            continue;
        }
        DWORD attributes = walk_find_data.dwFileAttributes;
        bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!descend_into(length, name)) {
            all_safe = false;
            continue;
        }
        size_t entry_length = wcslen(walk_path);
        // Too long for the shell: this entry and all below it are deleted here.
        bool delete_here = delete_all || entry_length >= SHELL_PATH_LIMIT;
        enum link_removal removal = remove_if_link(attributes, /* is_root */ false);
        if (removal == LINK_STAYS) {
            all_safe = false;
        }
        bool gone = removal == LINK_REMOVED;
        bool look_inside = directory && removal == NOT_A_LINK;
        if (look_inside) {
            if (!remove_links_below(entry_length, delete_here)) {
                all_safe = false;
            } else if (delete_here && !RemoveDirectoryW(long_form_of_walk_path())) {
                all_safe = false;
            }
        } else if (delete_here && !gone && !directory && !DeleteFileW(long_form_of_walk_path())) {
            all_safe = false;
        }
        walk_path[length] = L'\0';
    } while (FindNextFileW(find, &walk_find_data));
    FindClose(find);
    return all_safe;
}

// Removes every link in the target directory's tree, the target directory included if
// it has become one. True when the shell may delete what is left: no link remains and
// every part of the tree was looked at (a tree that is gone is safe too).
static bool remove_links_in_target_directory(void)
{
    AcquireSRWLockExclusive(&link_walk_lock);
    bool safe = true;
    size_t length = wcsnlen(target_directory, WIDE_PATH_CAPACITY - 1);
    wmemcpy(walk_path, target_directory, length);
    walk_path[length] = L'\0';
    DWORD attributes = 0;
    if (final_path_of(walk_path, root_final_path, FINAL_PATH_CAPACITY, &attributes)) {
        walk_on_wine = wine_link_walk_begin(root_final_path, length);
        bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        enum link_removal removal = remove_if_link(attributes, /* is_root */ true);
        safe = removal != LINK_STAYS;
        bool look_inside = directory && removal == NOT_A_LINK;
        // A target directory too long for the shell is emptied and removed here, and the
        // shell never sees it.
        bool delete_here = length >= SHELL_PATH_LIMIT;
        if (look_inside) {
            safe = remove_links_below(length, delete_here);
            if (delete_here) {
                if (safe) {
                    RemoveDirectoryW(long_form_of_walk_path());
                }
                safe = false;
            }
        }
    } else {
        // Gone, or unreadable: the shell can reach no more than we could.
        DWORD error = GetLastError();
        safe = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    ReleaseSRWLockExclusive(&link_walk_lock);
    return safe;
}

// Deletes the tree below the target directory through the shell, once every link in it
// has been removed as a link. The shell follows links (Wine's removes a linked folder's
// files outside the tree), so while a link stays the call is skipped and the tree kept.
static void delete_tree_once(void)
{
    if (!remove_links_in_target_directory()) {
        return;
    }
    // A buffer of its own: whatever follows the target directory's terminator must never
    // become a second path of the list.
    wchar_t deletion_list[DELETION_LIST_CAPACITY];
    size_t length = wcsnlen(target_directory, WIDE_PATH_CAPACITY - 1);
    wmemcpy(deletion_list, target_directory, length);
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

static bool target_directory_exists(void)
{
    DWORD attributes = GetFileAttributesW(target_directory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void delete_target_directory(void)
{
    // A folder found at the target path is not ours (see create_target_directory): one
    // this process has not made is never deleted.
    if (!target_directory_created.load()) {
        return;
    }
    delete_tree_once();
    for (int attempt = 0; attempt < DELETION_RETRIES; attempt++) {
        if (!target_directory_exists()) {
            return;
        }
        Sleep(DELETION_RETRY_PAUSE_MS);
        delete_tree_once();
    }
}
