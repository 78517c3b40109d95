// The Wine-only half of the link walk: Wine shows Unix symbolic links in ways no Windows
// link behaves, and removes them only through the host.
#include "target/deletion/link_walk.h"
#include "target/platform.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "base/system_calls.h"
#include "target/wine/linux_calls.h"
#include "target/wine/wine_unix.h"

// The Wine form's part of the link walk's context (target/deletion/tree_delete.cpp),
// under the same lock, one walk at a time: the walk's root as wine_begin_link_walk was
// given it, and the buffers the questions about an entry use. The process's as that
// context is.
static struct {
    const wchar_t *root_final_path;
    size_t root_final_length;
    size_t root_length;
    wchar_t entry_final_path[FINAL_PATH_CAPACITY];
    // The root's parent folder; the walk's paths are at most a wide path buffer and the
    // long-path prefix.
    wchar_t parent_path[WIDE_PATH_CAPACITY + 8];
} wine_walk;

bool running_on_wine(void)
{
    return wine_version() != NULL;
}

bool running_on_wine_linux(void)
{
    if (!running_on_wine()) {
        return false;
    }
    const char *host = wine_host_system_name();
    return host != NULL && strcmp(host, "Linux") == 0;
}

// Under Wine on any host links look just as they do on Linux, so they are looked for
// just the same (on Linux they are also removed; see the removal forms).
void wine_begin_link_walk(const wchar_t *root_final, size_t length)
{
    wine_walk.root_final_path = root_final;
    wine_walk.root_final_length = wcslen(root_final);
    wine_walk.root_length = length;
}

// API oddity: Wine 8 opens every path through the Unix realpath of its name, so
// DeleteFileW on a link to a file deletes the file it points to, RemoveDirectoryW on a
// link to a folder removes that folder when it is empty, and FILE_FLAG_OPEN_REPARSE_POINT
// changes nothing. Only unlink(2) on the link's own Unix name removes the link alone;
// Wine runs our code natively, so the system call goes straight to Linux.
static enum link_removal unlink_on_wine(const wchar_t *path)
{
    // The Unix name of the folders above, the link's own name last: unlink(2) follows
    // every level but the last.
    char *name = wine_unix_file_name(path);
    if (name == NULL) {
        return LINK_STAYS;
    }
    long long result = linux_unlink(name);
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    if (result == 0) {
        return LINK_REMOVED;
    }
    return result == -LINUX_EISDIR ? NOT_A_LINK : LINK_STAYS;
}

// API oddity: under Wine a Unix link to a file shows no FILE_ATTRIBUTE_REPARSE_POINT (one
// to a folder does), and opening it lands on its target, so an entry below the root
// counts as a link unless its final path is the one its name gives. Wrongly taking a
// plain entry for a link costs nothing: a file is deleted either way, a folder is kept
// as what it is (unlink(2) refuses it).
// API oddity: Wine 8's GetFinalPathNameByHandleW fails (ERROR_MORE_DATA) for every path
// longer than MAX_PATH, so every entry that long counts as a possible link; unlink(2)
// then removes a file whatever its read-only attribute or the sharing of its handles.
static bool entry_may_be_link(const wchar_t *path)
{
    if (final_path_of(path, wine_walk.entry_final_path, FINAL_PATH_CAPACITY, NULL) != FINAL_PATH_FOUND) {
        return true;
    }
    return wcsncmp(wine_walk.entry_final_path, wine_walk.root_final_path, wine_walk.root_final_length) != 0 ||
           wcscmp(wine_walk.entry_final_path + wine_walk.root_final_length, path + wine_walk.root_length) != 0;
}

// The same question for the root, whose final path is known: it must be the folder that
// its parent holds under its name.
static bool root_may_be_link(const wchar_t *path)
{
    const wchar_t *last = wcsrchr(path, L'\\');
    if (last == NULL) {
        return true;
    }
    size_t parent_path_length = (size_t)(last - path);
    // A drive's root keeps its backslash: "C:" alone names the drive's current folder,
    // "\\?\C:" the volume.
    if (parent_path_length > 0 && path[parent_path_length - 1] == L':') {
        parent_path_length++;
    }
    if (parent_path_length >= sizeof wine_walk.parent_path / sizeof wine_walk.parent_path[0]) {
        return true;
    }
    wmemcpy(wine_walk.parent_path, path, parent_path_length);
    wine_walk.parent_path[parent_path_length] = L'\0';
    if (final_path_of(wine_walk.parent_path, wine_walk.entry_final_path, FINAL_PATH_CAPACITY, NULL) != FINAL_PATH_FOUND) {
        return true;
    }
    size_t parent_length = wcslen(wine_walk.entry_final_path);
    // A drive root's final path already ends in its backslash.
    if (parent_length > 0 && wine_walk.entry_final_path[parent_length - 1] == L'\\') {
        parent_length--;
    }
    return wcsncmp(wine_walk.root_final_path, wine_walk.entry_final_path, parent_length) != 0 ||
           wcscmp(wine_walk.root_final_path + parent_length, last) != 0;
}

static bool may_be_link(const wchar_t *path, DWORD attributes, bool is_root)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (is_root ? root_may_be_link(path) : entry_may_be_link(path));
}

enum link_removal wine_linux_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root)
{
    return may_be_link(path, attributes, is_root) ? unlink_on_wine(path) : NOT_A_LINK;
}

// No way is known on other hosts (macOS, the BSDs) to remove a Unix link alone: one that
// may be a link keeps the tree.
enum link_removal wine_elsewhere_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root)
{
    return may_be_link(path, attributes, is_root) ? LINK_STAYS : NOT_A_LINK;
}

// No Unix folder is read there: whether a folder holds a link stays open.
bool wine_elsewhere_folder_hides_link(const wchar_t *path)
{
    (void)path;
    return true;
}

// Directory entries read per getdents64(2) call.
#define DIRECTORY_READ_BYTES 32768

bool wine_folder_holds_link(const wchar_t *path)
{
    char *name = wine_unix_file_name(path);
    if (name == NULL) {
        return true;
    }
    long long folder =
        linux_openat(LINUX_AT_FDCWD, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    if (folder < 0) {
        return true;
    }
    static unsigned char entries[DIRECTORY_READ_BYTES];
    bool link_found = false;
    for (;;) {
        long long got = linux_getdents64((int)folder, entries, sizeof entries);
        if (got <= 0) {
            link_found = link_found || got < 0;
            break;
        }
        for (long long at = 0; at < got; at += linux_dirent_length(entries, at)) {
            // Some file systems (ext2 without its filetype feature, XFS without ftype,
            // several FUSE ones) report no type: then the entry itself is asked.
            unsigned char type = linux_dirent_type(entries, at);
            if (type == LINUX_DT_LNK ||
                (type == LINUX_DT_UNKNOWN && wine_unix_entry_may_be_link(folder, linux_dirent_name(entries, at)))) {
                link_found = true;
            }
        }
        if (link_found) {
            break;
        }
    }
    linux_close((int)folder);
    return link_found;
}

// --- Emptying a held Unix folder ------------------------------------------------------

// Unix directory entries read per call; on the stack of every level of the walk.
#define UNIX_WALK_READ_BYTES 1024

// One walk's state, passed down: a clean-up and a sweep may walk at the same time.
struct unix_walk {
    // The Windows path of the entry being looked at, for the sharing question (NULL: not
    // asked), in a buffer of capacity units.
    wchar_t *path;
    size_t capacity;
    struct deletion_budget *budget;
};

static void count_entry_deleted(struct deletion_budget *budget)
{
    if (budget != NULL && budget->entries_left > 0) {
        budget->entries_left--;
    }
}

// Appends "\" and the Unix name to the walk's path (length units); the new length, or 0
// when there is no path or it does not fit (then nothing is asked of that entry).
static size_t append_share_name(const struct unix_walk *walk, size_t length, const char *name)
{
    if (walk->path == NULL || length == 0 || length + 2 >= walk->capacity) {
        return 0;
    }
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, walk->path + length + 1,
                                    (int)(walk->capacity - length - 1));
    if (units <= 0) {
        walk->path[length] = L'\0';
        return 0;
    }
    walk->path[length] = L'\\';
    return length + (size_t)units;
}

// Whether a process holds the entry at the walk's path open without sharing its deletion
// (Windows would refuse to delete it). The path is only opened, never acted on; a name
// that Wine shows otherwise is simply not found.
static bool held_without_shared_deletion(const struct unix_walk *walk, size_t length)
{
    if (length == 0) {
        return false;
    }
    HANDLE entry = SYS(CreateFileW)(walk->path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               /* hTemplateFile */ NULL);
    if (entry == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    SYS(CloseHandle)(entry);
    return false;
}

static bool empty_unix_folder(const struct unix_walk *walk, int folder, size_t length, int depth);

// Deletes the entry name of the open Unix folder (its Windows path length units of the
// walk's path, 0: none); true when it is gone.
static bool delete_unix_entry(const struct unix_walk *walk, int folder, const char *name, unsigned char type,
                              size_t length, int depth)
{
    if (type != LINUX_DT_DIR) {
        if (type != LINUX_DT_LNK && held_without_shared_deletion(walk, length)) {
            return false;
        }
        // A file or a link goes as a name; a link is never followed.
        long long result = linux_unlinkat(folder, name, 0);
        if (result == 0 || result == -LINUX_ENOENT) {
            return true;
        }
        if (result != -LINUX_EISDIR) {
            return false;
        }
    }
    long long below = linux_openat(folder, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
    if (below == -LINUX_ENOTDIR || below == -LINUX_ELOOP) {
        // No folder after all (it became a link or a file): removed as a name.
        long long result = linux_unlinkat(folder, name, 0);
        return result == 0 || result == -LINUX_ENOENT;
    }
    if (below < 0) {
        return below == -LINUX_ENOENT;
    }
    bool empty = empty_unix_folder(walk, (int)below, length, depth + 1);
    linux_close((int)below);
    if (!empty) {
        return false;
    }
    long long result = linux_unlinkat(folder, name, LINUX_AT_REMOVEDIR);
    return result == 0 || result == -LINUX_ENOENT;
}

static bool empty_unix_folder(const struct unix_walk *walk, int folder, size_t length, int depth)
{
    if (depth > UNIX_WALK_DEPTH_LIMIT) {
        return false;
    }
    unsigned char entries[UNIX_WALK_READ_BYTES];
    bool empty = true;
    for (;;) {
        long long got = linux_getdents64(folder, entries, sizeof entries);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return empty;
        }
        for (long long at = 0; at < got; at += linux_dirent_length(entries, at)) {
            const char *name = linux_dirent_name(entries, at);
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
                continue;
            }
            if (!deletion_budget_left(walk->budget)) {
                return false;
            }
            size_t entry_length = append_share_name(walk, length, name);
            if (delete_unix_entry(walk, folder, name, linux_dirent_type(entries, at), entry_length, depth)) {
                count_entry_deleted(walk->budget);
            } else {
                empty = false;
            }
            if (walk->path != NULL && length != 0) {
                walk->path[length] = L'\0';
            }
        }
    }
}

bool wine_empty_unix_folder(int fd, wchar_t *windows_path, size_t capacity, struct deletion_budget *budget)
{
    struct unix_walk walk = {windows_path, capacity, budget};
    size_t length = windows_path != NULL ? wcsnlen(windows_path, capacity) : 0;
    return empty_unix_folder(&walk, fd, length < capacity ? length : 0, 1);
}
