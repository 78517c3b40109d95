// The folder trust rule's Wine-on-Linux form. Wine keeps no access lists (it makes one
// up from the Unix mode) and renames a folder that another process holds open, so the
// Unix side decides: from "/" down, each level is opened inside the one checked before
// it, never following a link, and its Unix owner, group and mode are read from what was
// opened. A level that passes can be changed by nobody but the user and root, so the
// Windows path that Wine resolves again later leads through the same folders.
#include <string.h>
#include <windows.h>

#include "base/capacities.h"
#include "base/system_calls.h"
#include "target/trust/folder_trust.h"
#include "base/system_calls.h"
#include "target/platform.h"
#include "target/wine/linux_calls.h"
#include "target/wine/wine_unix.h"

// The account files read for a group-writable level, each at most this long.
#define ACCOUNT_FILE_CAPACITY (1024 * 1024)
// "/proc/self/fd/" and a number.
#define FD_LINK_CAPACITY 40
// A Unix path of a level, and one name in it (Linux allows 255 bytes).
#define UNIX_PATH_CAPACITY 4096
#define UNIX_NAME_CAPACITY 256

#define LEVEL_OPEN_FLAGS (LINUX_O_PATH | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC)

// A whole file as a NUL-terminated text on the process heap; NULL when it cannot be read
// or is too long.
static char *read_account_file(const char *name)
{
    long long fd = linux_openat(LINUX_AT_FDCWD, name, LINUX_O_RDONLY | LINUX_O_CLOEXEC);
    if (fd < 0) {
        return NULL;
    }
    char *text = (char *)HeapAlloc(GetProcessHeap(), 0, ACCOUNT_FILE_CAPACITY + 1);
    size_t filled = 0;
    while (text != NULL) {
        long long got = linux_read((int)fd, text + filled, ACCOUNT_FILE_CAPACITY - filled);
        if (got == -LINUX_EINTR) {
            continue;
        }
        if (got < 0 || (got > 0 && filled + (size_t)got >= ACCOUNT_FILE_CAPACITY)) {
            SYS(HeapFree)(GetProcessHeap(), 0, text);
            text = NULL;
            break;
        }
        if (got == 0) {
            text[filled] = '\0';
            break;
        }
        filled += (size_t)got;
    }
    linux_close((int)fd);
    return text;
}

// Whether group has no member but user, as the account files say; asked once per group
// and process (a chain's levels usually share one).
static bool account_group_private(unsigned group, unsigned user)
{
    static unsigned asked_group;
    static int answer = -1;
    if (answer >= 0 && asked_group == group) {
        return answer == 1;
    }
    char *passwd = read_account_file("/etc/passwd");
    char *groups = read_account_file("/etc/group");
    bool is_private = passwd != NULL && groups != NULL && group_text_private(passwd, groups, group, user);
    if (passwd != NULL) {
        SYS(HeapFree)(GetProcessHeap(), 0, passwd);
    }
    if (groups != NULL) {
        SYS(HeapFree)(GetProcessHeap(), 0, groups);
    }
    asked_group = group;
    answer = is_private ? 1 : 0;
    return is_private;
}

// For a level with an access list of its own: no group counts as private.
static bool no_group_private(unsigned group, unsigned user)
{
    (void)group;
    (void)user;
    return false;
}

static void fd_link_name(long long fd, char link[FD_LINK_CAPACITY]);

// Whether the open level carries a POSIX access list beyond its mode (a minimal one is
// kept in the mode alone). Then the group's bits are the list's mask, and a named entry
// may let another user write; one that cannot be read counts as present.
static bool has_extended_access_list(long long fd)
{
    char fd_link[FD_LINK_CAPACITY];
    fd_link_name(fd, fd_link);
    long long size = linux_getxattr(fd_link, "system.posix_acl_access", NULL, 0);
    return size != -LINUX_ENODATA && size != -LINUX_EOPNOTSUPP;
}

// The verdict of the open level fd; its status in *status.
static enum level_verdict fd_verdict(long long fd, unsigned user, struct linux_file_status *status)
{
    if (linux_fstat((int)fd, status) != 0) {
        return LEVEL_REFUSED;
    }
    bool (*group_is_private)(unsigned, unsigned) = account_group_private;
    if ((status->mode & LINUX_S_IWGRP) != 0 && has_extended_access_list(fd)) {
        group_is_private = no_group_private;
    }
    return unix_level_verdict(status->owner, status->group, status->mode, user, group_is_private);
}

// The next '/'-separated name of path from *at into name; false at the end.
static bool next_name(const char *path, size_t *at, char *name, size_t capacity)
{
    while (path[*at] == '/') {
        (*at)++;
    }
    size_t start = *at;
    while (path[*at] != '\0' && path[*at] != '/') {
        (*at)++;
    }
    size_t length = *at - start;
    if (length == 0 || length >= capacity) {
        return false;
    }
    memcpy(name, path + start, length);
    name[length] = '\0';
    return true;
}

// "/proc/self/fd/<fd>": the kernel's link to what fd opened, which names its real path.
static void fd_link_name(long long fd, char link[FD_LINK_CAPACITY])
{
    static const char prefix[] = "/proc/self/fd/";
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + fd % 10);
        fd /= 10;
    } while (fd > 0 && count < (int)sizeof digits);
    size_t at = sizeof prefix - 1;
    memcpy(link, prefix, at);
    while (count > 0) {
        link[at++] = digits[--count];
    }
    link[at] = '\0';
}

// Opens "/" and every level of the absolute Unix path below it, each inside the last and
// checked; returns the deepest one's fd (its verdict in *last), or -1. A link is refused,
// except where follow_links allows one: on the way to a drive's folder (Wine's
// "dosdevices/c:", a home folder that is a link), a link the user or root made in a
// closed level is followed; its target, as the kernel names the folder it reached (with
// no link left in it), is walked from "/" again by the same rule and must be that folder.
static long long open_unix_chain(const char *path, unsigned user, bool follow_links, enum level_verdict *last)
{
    if (path[0] != '/') {
        return -1;
    }
    long long fd = linux_openat(LINUX_AT_FDCWD, "/", LEVEL_OPEN_FLAGS);
    struct linux_file_status status;
    enum level_verdict verdict = fd >= 0 ? fd_verdict(fd, user, &status) : LEVEL_REFUSED;
    if (fd < 0 || !level_may_follow(LEVEL_CLOSED, verdict)) {
        if (fd >= 0) {
            linux_close((int)fd);
        }
        return -1;
    }
    char name[UNIX_NAME_CAPACITY];
    size_t at = 0;
    while (next_name(path, &at, name, sizeof name)) {
        long long next = linux_openat((int)fd, name, LEVEL_OPEN_FLAGS);
        enum level_verdict next_verdict = LEVEL_REFUSED;
        struct linux_file_status link;
        if (next < 0 && follow_links && verdict == LEVEL_CLOSED &&
            linux_fstatat((int)fd, name, LINUX_AT_SYMLINK_NOFOLLOW, &link) == 0 &&
            (link.mode & LINUX_S_IFMT) == LINUX_S_IFLNK && (link.owner == user || link.owner == 0)) {
            next = linux_openat((int)fd, name, LINUX_O_PATH | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC);
            char fd_link[FD_LINK_CAPACITY];
            char target[UNIX_PATH_CAPACITY];
            long long target_length = -1;
            if (next >= 0) {
                fd_link_name(next, fd_link);
                target_length = linux_readlink(fd_link, target, sizeof target - 1);
            }
            long long real = -1;
            struct linux_file_status followed;
            if (target_length > 0 && linux_fstat((int)next, &followed) == 0) {
                target[target_length] = '\0';
                real = open_unix_chain(target, user, /* follow_links */ false, &next_verdict);
                if (real >= 0 && (linux_fstat((int)real, &status) != 0 || status.device != followed.device ||
                                  status.inode != followed.inode)) {
                    linux_close((int)real);
                    real = -1;
                }
            }
            if (next >= 0) {
                linux_close((int)next);
            }
            next = real;
            // open_unix_chain checked the whole chain of the target already.
            if (next >= 0) {
                linux_close((int)fd);
                fd = next;
                verdict = next_verdict;
                continue;
            }
        } else if (next >= 0) {
            next_verdict = fd_verdict(next, user, &status);
        }
        linux_close((int)fd);
        if (next < 0 || !level_may_follow(verdict, next_verdict)) {
            if (next >= 0) {
                linux_close((int)next);
            }
            return -1;
        }
        fd = next;
        verdict = next_verdict;
    }
    *last = verdict;
    return fd;
}

// The last '/'-separated name of a Unix path into name; false when it has none that fits.
static bool last_unix_name(const char *path, char *name, size_t capacity)
{
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/') {
        length--;
    }
    size_t start = length;
    while (start > 0 && path[start - 1] != '/') {
        start--;
    }
    if (start == length || length - start >= capacity) {
        return false;
    }
    memcpy(name, path + start, length - start);
    name[length - start] = '\0';
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The Unix name of the entry that the Windows path level names in its folder (which
// exists; the entry need not).
static bool unix_entry_name(const wchar_t *level, char *name, size_t capacity)
{
    char *unix_name = wine_unix_file_name(level);
    if (unix_name == NULL) {
        return false;
    }
    bool found = last_unix_name(unix_name, name, capacity);
    SYS(HeapFree)(GetProcessHeap(), 0, unix_name);
    return found;
}

// Makes name in the open folder with mode 0700 and narrows it to exactly that (the umask
// may have taken the owner's bits too); returns its fd open for reading, or minus errno.
// One that exists already is left as it is: -LINUX_EEXIST.
static long long make_unix_folder(long long folder, const char *name)
{
    long long made = linux_mkdirat((int)folder, name, LINUX_S_IRWXU);
    if (made != 0) {
        return made;
    }
    long long fd = linux_openat((int)folder, name,
                                LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
    if (fd < 0) {
        return fd;
    }
    long long narrowed = linux_fchmod((int)fd, LINUX_S_IRWXU);
    if (narrowed != 0) {
        linux_close((int)fd);
        return narrowed;
    }
    return fd;
}

// The system code for a failed creation's errno.
static DWORD creation_error(long long result)
{
    switch (-result) {
    case LINUX_EEXIST:
        return ERROR_ALREADY_EXISTS;
    case LINUX_ENOSPC:
    case LINUX_EDQUOT:
        return ERROR_DISK_FULL;
    case LINUX_ENOENT:
    case LINUX_ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

bool unix_check_folder_chain(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error)
{
    *error = ERROR_ACCESS_DENIED;
    unsigned user = 0;
    size_t root = folder_root_length(folder);
    size_t length = wcslen(folder);
    if (!wine_unix_user(&user) || root == 0 || length >= WIDE_PATH_CAPACITY) {
        return false;
    }
    while (length > root && folder[length - 1] == L'\\') {
        length--;
    }
    wchar_t level[WIDE_PATH_CAPACITY];
    wmemcpy(level, folder, root);
    level[root] = L'\0';
    // The drive's root: its Unix name is a folder ("/" for Z:) or Wine's link to one.
    char *drive = wine_unix_file_name(level);
    if (drive == NULL) {
        return false;
    }
    enum level_verdict verdict = LEVEL_REFUSED;
    long long fd = open_unix_chain(drive, user, /* follow_links */ true, &verdict);
    SYS(HeapFree)(GetProcessHeap(), 0, drive);
    if (fd < 0) {
        return false;
    }
    size_t end = root;
    while (end < length) {
        size_t next = end == root ? end : end + 1;
        while (next < length && folder[next] != L'\\') {
            next++;
        }
        char name[UNIX_NAME_CAPACITY];
        wmemcpy(level, folder, next);
        level[next] = L'\0';
        bool named = next > (end == root ? end : end + 1) && unix_entry_name(level, name, sizeof name);
        long long below = named ? linux_openat((int)fd, name, LEVEL_OPEN_FLAGS) : -1;
        if (named && below == -LINUX_ENOENT && may_create) {
            below = make_unix_folder(fd, name);
            if (below == -LINUX_EEXIST) {
                // Made meanwhile by someone: checked like any other.
                below = linux_openat((int)fd, name, LEVEL_OPEN_FLAGS);
            } else if (below < 0) {
                *error = creation_error(below);
            }
        }
        struct linux_file_status status;
        enum level_verdict below_verdict = below >= 0 ? fd_verdict(below, user, &status) : LEVEL_REFUSED;
        linux_close((int)fd);
        if (below < 0 || !level_may_follow(verdict, below_verdict)) {
            if (below >= 0) {
                linux_close((int)below);
                *error = ERROR_ACCESS_DENIED;
            }
            return false;
        }
        fd = below;
        verdict = below_verdict;
        end = next;
    }
    chain->deepest_fd = fd;
    return true;
}

bool unix_make_owner_only_folder(struct folder_chain *chain, const wchar_t *folder, DWORD *error)
{
    char name[UNIX_NAME_CAPACITY];
    *error = ERROR_ACCESS_DENIED;
    if (chain->deepest_fd < 0 || !unix_entry_name(folder, name, sizeof name)) {
        return false;
    }
    long long fd = make_unix_folder(chain->deepest_fd, name);
    if (fd < 0) {
        *error = creation_error(fd);
        return false;
    }
    unsigned user = 0;
    struct linux_file_status status;
    bool mine = wine_unix_user(&user) && linux_fstat((int)fd, &status) == 0 && status.owner == user &&
                (status.mode & LINUX_S_IFMT) == LINUX_S_IFDIR;
    linux_close((int)fd);
    return mine;
}

bool unix_check_folder_below(struct folder_chain *chain, const wchar_t *folder)
{
    char name[UNIX_NAME_CAPACITY];
    unsigned user = 0;
    if (chain->deepest_fd < 0 || !wine_unix_user(&user) || !unix_entry_name(folder, name, sizeof name)) {
        return false;
    }
    long long fd = linux_openat((int)chain->deepest_fd, name, LEVEL_OPEN_FLAGS);
    if (fd < 0) {
        return false;
    }
    struct linux_file_status status;
    bool closed = fd_verdict(fd, user, &status) == LEVEL_CLOSED && status.owner == user;
    linux_close((int)fd);
    return closed;
}

