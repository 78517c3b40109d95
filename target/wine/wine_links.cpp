// The Wine-only half of the link walk: Wine shows Unix symbolic links in ways no Windows
// link behaves, and removes them only through the host.
#include "target/deletion/link_walk.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "base/system_calls.h"
#include "target/wine/linux_calls.h"
#include "target/wine/wine_unix.h"

// The walk's root, as wine_link_walk_begin was given it; one walk runs at a time.
static const wchar_t *root_final_path;
static size_t root_final_length;
static size_t root_length;
static wchar_t entry_final_path[FINAL_PATH_CAPACITY];
// The root's parent folder; the walk's paths are at most a wide path buffer and the
// long-path prefix.
static wchar_t parent_path[WIDE_PATH_CAPACITY + 8];
// Whether the host is Linux, where a Unix symbolic link can be removed with unlink(2),
// and only so.
static bool host_is_linux;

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

bool wine_link_walk_begin(const wchar_t *root_final, size_t length)
{
    root_final_path = root_final;
    root_final_length = wcslen(root_final);
    root_length = length;
    if (!running_on_wine()) {
        return false;
    }
    // Under Wine on any other host (macOS, the BSDs) links look just as they do on
    // Linux, so they are looked for just the same; no way is known there to remove one
    // alone, so one that may be a link keeps the tree.
    const char *host = wine_host_system_name();
    host_is_linux = host != NULL && strcmp(host, "Linux") == 0;
    return true;
}

// API oddity: Wine 8 opens every path through the Unix realpath of its name, so
// DeleteFileW on a link to a file deletes the file it points to, RemoveDirectoryW on a
// link to a folder removes that folder when it is empty, and FILE_FLAG_OPEN_REPARSE_POINT
// changes nothing. Only unlink(2) on the link's own Unix name removes the link alone;
// Wine runs our code natively, so the system call goes straight to Linux.
static enum link_removal unlink_on_wine(const wchar_t *path)
{
    if (!host_is_linux) {
        return LINK_STAYS;
    }
    // The Unix name of the folders above, the link's own name last: unlink(2) follows
    // every level but the last.
    char *name = wine_unix_file_name(path);
    if (name == NULL) {
        return LINK_STAYS;
    }
    long long result = linux_unlink(name);
    HeapFree(GetProcessHeap(), 0, name);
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
    if (final_path_of(path, entry_final_path, FINAL_PATH_CAPACITY, NULL) != FINAL_PATH_FOUND) {
        return true;
    }
    return wcsncmp(entry_final_path, root_final_path, root_final_length) != 0 ||
           wcscmp(entry_final_path + root_final_length, path + root_length) != 0;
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
    if (parent_path_length >= sizeof parent_path / sizeof parent_path[0]) {
        return true;
    }
    wmemcpy(parent_path, path, parent_path_length);
    parent_path[parent_path_length] = L'\0';
    if (final_path_of(parent_path, entry_final_path, FINAL_PATH_CAPACITY, NULL) != FINAL_PATH_FOUND) {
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

enum link_removal wine_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root)
{
    bool may_be_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                       (is_root ? root_may_be_link(path) : entry_may_be_link(path));
    return may_be_link ? unlink_on_wine(path) : NOT_A_LINK;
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
    HeapFree(GetProcessHeap(), 0, name);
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
