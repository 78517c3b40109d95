// Clean-up and the console control handler.
#include "launcher/cleanup.h"

#include <string.h>

#include "launcher/child.h"
#include "launcher/shared.h"
#include "launcher/shell_api.h"
#include "paths/own_path.h"
#include "payload/extract.h"
#include "payload/reader.h"

// One path, its NUL and the list's closing NUL.
#define DELETION_LIST_CAPACITY (WIDE_PATH_CAPACITY + 1)

// FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI; no FOF_ALLOWUNDO, so nothing goes to
// the recycle bin.
#define DELETION_FLAGS 0x0414

// A final path: the "\\?\" prefix, a path of up to a wide path buffer's length, and the
// longer forms that short names and mapped folders expand to.
#define FINAL_PATH_CAPACITY (2 * WIDE_PATH_CAPACITY)

// The longest path the shell's deletion is given to see, in units. API oddity: Wine's
// SHFileOperationW deletes the contents of the process's current directory when the tree
// holds a folder whose path reaches MAX_PATH (measured: 260 units), and fails on files
// from 258 on; Windows' shell has MAX_PATH buffers too. Entries from this length on are
// deleted by the walk itself, with the long-path prefix, before the shell runs.
#define SHELL_PATH_LIMIT (MAX_PATH - 12)

// A walk path with the "\\?\UNC\" prefix in front.
#define LONG_FORM_CAPACITY (WIDE_PATH_CAPACITY + 8)

// x86-64 Linux system call number of unlink(2).
#define LINUX_SYSCALL_UNLINK 87
// Linux errno: unlink(2) on a directory that is no link.
#define LINUX_EISDIR 21

typedef void(CDECL *wine_host_version_function)(const char **, const char **);
typedef char *(CDECL *wine_unix_name_function)(LPCWSTR);

// The link walk keeps its paths in these buffers; two clean-ups may overlap (handler
// thread and main flow), so one walk runs at a time.
static SRWLOCK link_walk_lock = SRWLOCK_INIT;
// The entry being looked at: the target directory and the path below it.
static wchar_t walk_path[WIDE_PATH_CAPACITY];
// The final path of the target directory; a plain entry's final path is this plus the
// part of walk_path after the target directory.
static wchar_t root_final_path[FINAL_PATH_CAPACITY];
static size_t root_final_length;
static size_t root_length;
static wchar_t entry_final_path[FINAL_PATH_CAPACITY];
static WIN32_FIND_DATAW walk_find_data;
// walk_path in the form that lifts MAX_PATH for the calls that the walk makes itself.
static wchar_t long_form_path[LONG_FORM_CAPACITY];
// Set for each walk: whether the links to look for are Wine's Unix links.
static bool walk_on_wine;

static void end_child(void)
{
    AcquireSRWLockExclusive(&child_process_lock);
    if (child_process != NULL) {
        if (WaitForSingleObject(child_process, CHILD_GRACE_MS) != WAIT_OBJECT_0) {
            TerminateProcess(child_process, 0);
        }
    }
    ReleaseSRWLockExclusive(&child_process_lock);
}

// True when the process runs under Wine on a Linux host, where a Unix symbolic link can
// be removed with unlink(2) and only so.
static bool running_on_wine_linux(void)
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == NULL || GetProcAddress(ntdll, "wine_get_version") == NULL) {
        return false;
    }
    wine_host_version_function host_version =
        (wine_host_version_function)(void *)GetProcAddress(ntdll, "wine_get_host_version");
    if (host_version == NULL) {
        return false;
    }
    const char *system_name = NULL;
    const char *release = NULL;
    host_version(&system_name, &release);
    return system_name != NULL && strcmp(system_name, "Linux") == 0;
}

// Result of removing an entry as a link.
enum link_removal { LINK_REMOVED, NOT_A_LINK, LINK_STAYS };

// API oddity: Wine 8 opens every path through the Unix realpath of its name, so
// DeleteFileW on a link to a file deletes the file it points to, RemoveDirectoryW on a
// link to a folder removes that folder when it is empty, and FILE_FLAG_OPEN_REPARSE_POINT
// changes nothing. Only unlink(2) on the link's own Unix name removes the link alone;
// Wine runs our code natively, so the system call goes straight to Linux.
static enum link_removal unlink_on_wine(const wchar_t *path)
{
#if defined(__x86_64__)
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    wine_unix_name_function unix_name =
        kernel != NULL ? (wine_unix_name_function)(void *)GetProcAddress(kernel, "wine_get_unix_file_name")
                       : NULL;
    if (unix_name == NULL) {
        return LINK_STAYS;
    }
    // The Unix name of the folders above, the link's own name last: unlink(2) follows
    // every level but the last.
    char *name = unix_name(path);
    if (name == NULL) {
        return LINK_STAYS;
    }
    long result = LINUX_SYSCALL_UNLINK;
    __asm__ volatile("syscall" : "+a"(result) : "D"(name) : "rcx", "r11", "memory");
    HeapFree(GetProcessHeap(), 0, name);
    if (result == 0) {
        return LINK_REMOVED;
    }
    return result == -LINUX_EISDIR ? NOT_A_LINK : LINK_STAYS;
#else
    (void)path;
    return LINK_STAYS;
#endif
}

// Removes the entry at path as a link, never what it points to. On Windows a link to a
// folder (symbolic link or junction) goes with RemoveDirectoryW and a link to a file with
// DeleteFileW, both of which act on the link itself; on Wine see unlink_on_wine. An entry
// that turns out to be no link at all is reported as NOT_A_LINK only when that is certain.
static enum link_removal remove_as_link(const wchar_t *path, bool directory)
{
    if (walk_on_wine) {
        return unlink_on_wine(path);
    }
    BOOL removed = directory ? RemoveDirectoryW(path) : DeleteFileW(path);
    return removed ? LINK_REMOVED : LINK_STAYS;
}

// The final path of path itself (a link is opened as the link where the system allows
// it) into buffer; false when it cannot be had or does not fit.
static bool final_path_of(const wchar_t *path, wchar_t *buffer, DWORD capacity, DWORD *attributes)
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

// True when the entry in walk_path may be a link and must be removed as one rather than
// looked into. On Windows every link (symbolic link or junction) is a reparse point. API
// oddity: under Wine a Unix link to a file shows no FILE_ATTRIBUTE_REPARSE_POINT (one to
// a folder does), and opening it lands on its target, so there the entry counts as a
// link unless its final path is the one its name gives. Wrongly taking a plain entry for
// a link costs nothing: a file is deleted either way, a folder is kept as what it is.
static bool may_be_link(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
    if (!walk_on_wine) {
        return false;
    }
    if (!final_path_of(walk_path, entry_final_path, FINAL_PATH_CAPACITY, NULL)) {
        return true;
    }
    return wcsncmp(entry_final_path, root_final_path, root_final_length) != 0 ||
           wcscmp(entry_final_path + root_final_length, walk_path + root_length) != 0;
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
// must not delete the tree then. The
// frames stay small (the entry data is module-level), since the handler's thread has a
// small stack and the depth is bounded only by the path buffer.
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
        bool look_inside = directory;
        bool gone = false;
        if (may_be_link(attributes)) {
            enum link_removal removal = remove_as_link(walk_path, directory);
            if (removal == LINK_STAYS) {
                all_safe = false;
            }
            gone = removal == LINK_REMOVED;
            look_inside = directory && removal == NOT_A_LINK;
        }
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

// may_be_link for the target directory itself, whose final path is already in
// root_final_path: under Wine it must be the folder that its parent holds under its name.
static bool root_may_be_link(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
    if (!walk_on_wine) {
        return false;
    }
    wchar_t *last = wcsrchr(walk_path, L'\\');
    if (last == NULL) {
        return true;
    }
    *last = L'\0';
    bool have_parent = final_path_of(walk_path, entry_final_path, FINAL_PATH_CAPACITY, NULL);
    *last = L'\\';
    if (!have_parent) {
        return true;
    }
    size_t parent_length = wcslen(entry_final_path);
    // A drive root's final path already ends in its backslash.
    if (parent_length > 0 && entry_final_path[parent_length - 1] == L'\\') {
        parent_length--;
    }
    return wcsncmp(root_final_path, entry_final_path, parent_length) != 0 ||
           wcscmp(root_final_path + parent_length, last) != 0;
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
    root_length = length;
    walk_on_wine = running_on_wine_linux();
    DWORD attributes = 0;
    if (final_path_of(walk_path, root_final_path, FINAL_PATH_CAPACITY, &attributes)) {
        root_final_length = wcslen(root_final_path);
        bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool look_inside = directory;
        if (root_may_be_link(attributes)) {
            enum link_removal removal = remove_as_link(walk_path, directory);
            safe = removal != LINK_STAYS;
            look_inside = directory && removal == NOT_A_LINK;
        }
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
static void delete_target_directory(void)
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

void cleanup_and_release(void)
{
    end_child();
    // A folder found at the target path is not ours (see create_target_directory): an
    // event that comes before this process has made it, or after making it failed,
    // deletes nothing.
    if (!extraction_started.load() || !target_directory_created.load()) {
        return;
    }
    delete_target_directory();
    for (int attempt = 0; attempt < CLEANUP_RETRIES; attempt++) {
        if (!target_directory_exists()) {
            return;
        }
        Sleep(CLEANUP_RETRY_PAUSE_MS);
        delete_target_directory();
    }
}

BOOL WINAPI console_control_handler(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cleanup_and_release();
        break;
    default:
        break;
    }
    return FALSE;
}
