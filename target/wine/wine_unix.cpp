// The Unix side's answers under Wine: owners, modes and link types, by system calls that
// go straight to Linux (Wine runs our code natively).
#include "target/wine/wine_unix.h"

#include <stdint.h>

#include "base/system_calls.h"
#include "target/deletion/link_walk.h"
#include "target/wine/linux_calls.h"

bool wine_unix_status(const wchar_t *path, unsigned *owner, unsigned *mode)
{
    if (!running_on_wine_linux()) {
        return false;
    }
    char *name = wine_unix_file_name(path);
    if (name == NULL) {
        return false;
    }
    struct linux_file_status status;
    long long result = linux_lstat(name, &status);
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    if (result != 0) {
        return false;
    }
    *owner = status.owner;
    *mode = status.mode;
    return true;
}

bool wine_unix_user(unsigned *user)
{
    if (!running_on_wine_linux()) {
        return false;
    }
    long long result = linux_geteuid();
    if (result < 0) {
        return false;
    }
    *user = (unsigned)result;
    return true;
}

bool wine_unix_entry_may_be_link(long long folder, const char *name)
{
    struct linux_file_status status;
    if (linux_fstatat((int)folder, name, LINUX_AT_SYMLINK_NOFOLLOW, &status) != 0) {
        return true;
    }
    return (status.mode & LINUX_S_IFMT) == LINUX_S_IFLNK;
}

bool wine_unix_entry_status(long long folder, const char *name, unsigned *mode, uint64_t *size)
{
    struct linux_file_status status;
    if (linux_fstatat((int)folder, name, LINUX_AT_SYMLINK_NOFOLLOW, &status) != 0) {
        return false;
    }
    *mode = status.mode;
    *size = (uint64_t)status.size;
    return status.size >= 0;
}

// The system code for a failed call's errno, as the launcher reports it.
static DWORD system_code_of(long long result)
{
    switch (-result) {
    case LINUX_ENOSPC:
    case LINUX_EDQUOT:
        return ERROR_DISK_FULL;
    case LINUX_ENOENT:
    case LINUX_ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    default:
        return ERROR_IO_DEVICE;
    }
}

bool wine_unix_sync_file_system(const wchar_t *folder, DWORD *error)
{
    if (!running_on_wine_linux()) {
        *error = ERROR_NOT_SUPPORTED;
        return false;
    }
    char *name = wine_unix_file_name(folder);
    if (name == NULL) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    long long fd = linux_openat(LINUX_AT_FDCWD, name,
                                LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_NOFOLLOW | LINUX_O_CLOEXEC);
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    if (fd < 0) {
        *error = system_code_of(fd);
        return false;
    }
    long long result = linux_syncfs((int)fd);
    linux_close((int)fd);
    if (result != 0) {
        *error = system_code_of(result);
        return false;
    }
    return true;
}
