// The Unix side's answers under Wine: owners, modes and link types, by system calls that
// go straight to Linux (Wine runs our code natively).
#include "target/wine_unix.h"

#include <stdint.h>

#include "base/system_calls.h"
#include "target/link_walk.h"
#include "target/linux_calls.h"

// Asks the Linux kernel about files by their Unix names. Functions given a Windows path first make
// sure the host is Linux, then turn the path into a heap-allocated Unix name, pass it to a system
// call and free it before judging the result. The two entry functions work on a folder descriptor
// that the caller has opened and still owns, so they neither check the host nor close anything.
// Failures arrive as negated errno values in the result itself.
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
    HeapFree(GetProcessHeap(), 0, name);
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
    // A negative size would wrap to a huge unsigned number, so it counts as a failure even though
    // both outputs are already written.
    return status.size >= 0;
}
