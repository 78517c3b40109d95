// The Unix side's answers under Wine: owners, modes and link types, by system calls that
// go straight to Linux (Wine runs our code natively).
#include "target/wine_unix.h"

#include <stdint.h>
#include <string.h>

#include "base/system_calls.h"
#include "target/link_walk.h"

// x86-64 Linux system call numbers of lstat(2), geteuid(2) and newfstatat(2), and the
// flag that keeps fstatat(2) from following a link.
#define LINUX_SYSCALL_LSTAT 6
#define LINUX_SYSCALL_GETEUID 107
#define LINUX_SYSCALL_NEWFSTATAT 262
#define LINUX_AT_SYMLINK_NOFOLLOW 0x100
// struct stat of x86-64 Linux: its size, and where st_mode and st_uid lie.
#define LINUX_STAT_SIZE 144
#define LINUX_STAT_MODE_OFFSET 24
#define LINUX_STAT_UID_OFFSET 28
#define LINUX_STAT_SIZE_OFFSET 48

#if defined(__x86_64__)
// Arguments and result are 64-bit: Windows' long has 32 bits.
static long long unix_call(long long number, long long a, long long b, long long c, long long d)
{
    long long result = number;
    register long long fourth __asm__("r10") = d;
    __asm__ volatile("syscall" : "+a"(result) : "D"(a), "S"(b), "d"(c), "r"(fourth) : "rcx", "r11", "memory");
    return result;
}
#endif

// Owner and mode out of a struct stat that the kernel filled.
static void read_status(const unsigned char *status, unsigned *owner, unsigned *mode)
{
    uint32_t value = 0;
    memcpy(&value, status + LINUX_STAT_MODE_OFFSET, sizeof value);
    *mode = value;
    memcpy(&value, status + LINUX_STAT_UID_OFFSET, sizeof value);
    *owner = value;
}

bool wine_unix_status(const wchar_t *path, unsigned *owner, unsigned *mode)
{
#if defined(__x86_64__)
    if (!running_on_wine_linux()) {
        return false;
    }
    char *name = wine_unix_file_name(path);
    if (name == NULL) {
        return false;
    }
    unsigned char status[LINUX_STAT_SIZE];
    long long result = unix_call(LINUX_SYSCALL_LSTAT, (long long)(uintptr_t)name, (long long)(uintptr_t)status, 0, 0);
    HeapFree(GetProcessHeap(), 0, name);
    if (result != 0) {
        return false;
    }
    read_status(status, owner, mode);
    return true;
#else
    (void)path;
    (void)owner;
    (void)mode;
    return false;
#endif
}

bool wine_unix_user(unsigned *user)
{
#if defined(__x86_64__)
    if (!running_on_wine_linux()) {
        return false;
    }
    *user = (unsigned)unix_call(LINUX_SYSCALL_GETEUID, 0, 0, 0, 0);
    return true;
#else
    (void)user;
    return false;
#endif
}

bool wine_unix_entry_may_be_link(long long folder, const char *name)
{
#if defined(__x86_64__)
    unsigned char status[LINUX_STAT_SIZE];
    long long result = unix_call(LINUX_SYSCALL_NEWFSTATAT, folder, (long long)(uintptr_t)name,
                                 (long long)(uintptr_t)status, LINUX_AT_SYMLINK_NOFOLLOW);
    if (result != 0) {
        return true;
    }
    unsigned owner = 0;
    unsigned mode = 0;
    read_status(status, &owner, &mode);
    return (mode & UNIX_TYPE_MASK) == UNIX_TYPE_LINK;
#else
    (void)folder;
    (void)name;
    return true;
#endif
}

bool wine_unix_entry_status(long long folder, const char *name, unsigned *mode, uint64_t *size)
{
#if defined(__x86_64__)
    unsigned char status[LINUX_STAT_SIZE];
    long long result = unix_call(LINUX_SYSCALL_NEWFSTATAT, folder, (long long)(uintptr_t)name,
                                 (long long)(uintptr_t)status, LINUX_AT_SYMLINK_NOFOLLOW);
    if (result != 0) {
        return false;
    }
    unsigned owner = 0;
    read_status(status, &owner, mode);
    int64_t bytes = 0;
    memcpy(&bytes, status + LINUX_STAT_SIZE_OFFSET, sizeof bytes);
    *size = (uint64_t)bytes;
    return bytes >= 0;
#else
    (void)folder;
    (void)name;
    (void)mode;
    (void)size;
    return false;
#endif
}
