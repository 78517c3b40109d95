// The kept folder's check from the Unix side (see wine_kept_tree.h).
#include "target/wine/wine_kept_tree.h"

#include <string.h>
#include <windows.h>

#include "base/system_calls.h"
#include "target/deletion/link_walk.h"
#include "target/wine/linux_calls.h"
#include "target/wine/wine_unix.h"

// Directory entries read per getdents64(2) call; one buffer a level, from the heap.
#define KEPT_TREE_READ_BYTES 32768

// One reading of a kept tree: the caller's path buffer, which the walk extends below
// the root, and what each regular file is checked against.
struct kept_walk {
    wchar_t *path;
    size_t capacity;
    size_t root_length;
    kept_entry_size_function expected_size;
    uint32_t *entries_found;
};

// API oddity: Wine shows a Unix name with a unit that Windows names cannot hold (a
// control character, one of \ / : * ? " < > |) under another name, in the private use
// area. A name that holds one is left to the Windows walk, which sees what Wine shows.
static bool name_shows_as_is(const wchar_t *name)
{
    for (const wchar_t *unit = name; *unit != L'\0'; unit++) {
        if (*unit < 0x20 || wcschr(L"\\/:*?\"<>|", *unit) != NULL) {
            return false;
        }
    }
    return true;
}

static enum kept_tree_reading read_folder(const struct kept_walk *walk, long long folder, size_t length);

// One entry of the folder at walk->path[0, length): its kind from the directory entry or,
// where the file system leaves it unknown, from fstatat.
static enum kept_tree_reading read_entry(const struct kept_walk *walk, long long folder, size_t length,
                                         const char *name, unsigned char type)
{
    wchar_t wide[MAX_PATH + 1];
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH + 1);
    if (units <= 0 || !name_shows_as_is(wide)) {
        return KEPT_TREE_UNREAD;
    }
    size_t name_length = (size_t)units - 1;
    if (length + 1 + name_length + 1 > walk->capacity) {
        return KEPT_TREE_DIFFERS;
    }
    unsigned mode = 0;
    uint64_t size = 0;
    bool have_status = false;
    if (type == LINUX_DT_UNKNOWN || type == LINUX_DT_REG) {
        if (!wine_unix_entry_status(folder, name, &mode, &size)) {
            return KEPT_TREE_UNREAD;
        }
        have_status = true;
        type = (mode & LINUX_S_IFMT) == LINUX_S_IFDIR ? LINUX_DT_DIR
               : (mode & LINUX_S_IFMT) == LINUX_S_IFLNK    ? LINUX_DT_LNK
               : (mode & LINUX_S_IFMT) == LINUX_S_IFREG ? LINUX_DT_REG
                                                                : LINUX_DT_UNKNOWN;
    }
    if (type == LINUX_DT_LNK) {
        return KEPT_TREE_DIFFERS;
    }
    walk->path[length] = L'\\';
    wmemcpy(walk->path + length + 1, wide, name_length + 1);
    enum kept_tree_reading reading = KEPT_TREE_MATCHES;
    if (type == LINUX_DT_DIR) {
        long long below = linux_openat((int)folder, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
        if (below < 0) {
            // Exchanged for a link since the folder was read, or not readable.
            reading = below == -LINUX_ELOOP || below == -LINUX_ENOTDIR ? KEPT_TREE_DIFFERS : KEPT_TREE_UNREAD;
        } else {
            reading = read_folder(walk, below, length + 1 + name_length);
            linux_close((int)below);
        }
    } else if (type == LINUX_DT_REG && have_status) {
        uint64_t expected = 0;
        if (walk->expected_size(walk->path + walk->root_length + 1, &expected)) {
            reading = size == expected ? KEPT_TREE_MATCHES : KEPT_TREE_DIFFERS;
            (*walk->entries_found)++;
        }
    } else {
        // A device, a pipe or a socket: what Wine's view makes of it is not guessed.
        reading = KEPT_TREE_UNREAD;
    }
    walk->path[length] = L'\0';
    return reading;
}

static enum kept_tree_reading read_folder(const struct kept_walk *walk, long long folder, size_t length)
{
    if (length + 3 > walk->capacity) {
        return KEPT_TREE_DIFFERS;
    }
    unsigned char *entries = (unsigned char *)HeapAlloc(GetProcessHeap(), 0, KEPT_TREE_READ_BYTES);
    if (entries == NULL) {
        return KEPT_TREE_UNREAD;
    }
    enum kept_tree_reading reading = KEPT_TREE_MATCHES;
    while (reading == KEPT_TREE_MATCHES) {
        long long got = linux_getdents64((int)folder, entries, KEPT_TREE_READ_BYTES);
        if (got <= 0) {
            reading = got == 0 ? KEPT_TREE_MATCHES : KEPT_TREE_UNREAD;
            break;
        }
        for (long long at = 0; at < got && reading == KEPT_TREE_MATCHES; at += linux_dirent_length(entries, at)) {
            const char *name = linux_dirent_name(entries, at);
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
                continue;
            }
            reading = read_entry(walk, folder, length, name, linux_dirent_type(entries, at));
        }
    }
    SYS(HeapFree)(GetProcessHeap(), 0, entries);
    return reading;
}

enum kept_tree_reading wine_read_kept_tree(wchar_t *path, size_t root_length, size_t capacity,
                                           kept_entry_size_function expected_size, uint32_t *entries_found)
{
    if (!running_on_wine_linux()) {
        return KEPT_TREE_UNREAD;
    }
    char *name = wine_unix_file_name(path);
    if (name == NULL) {
        return KEPT_TREE_UNREAD;
    }
    long long root = linux_openat(LINUX_AT_FDCWD, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    if (root < 0) {
        return KEPT_TREE_UNREAD;
    }
    struct kept_walk walk = {path, capacity, root_length, expected_size, entries_found};
    *entries_found = 0;
    enum kept_tree_reading reading = read_folder(&walk, root, root_length);
    linux_close((int)root);
    path[root_length] = L'\0';
    return reading;
}
