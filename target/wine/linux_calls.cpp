// Linux system calls made from the Wine-only code.
#include "target/wine/linux_calls.h"

#include <string.h>

// struct stat on x86-64 Linux: its size, and where st_dev, st_ino, st_mode, st_uid,
// st_gid and st_size lie.
#define LINUX_STAT_SIZE 144
#define LINUX_STAT_DEVICE_OFFSET 0
#define LINUX_STAT_INODE_OFFSET 8
#define LINUX_STAT_MODE_OFFSET 24
#define LINUX_STAT_UID_OFFSET 28
#define LINUX_STAT_GID_OFFSET 32
#define LINUX_STAT_SIZE_OFFSET 48

// Arguments and result are 64-bit: Windows' long has 32 bits.
long long linux_syscall(long long number, long long a, long long b, long long c, long long d, long long e)
{
#if defined(__x86_64__)
    long long result = number;
    register long long r10 __asm__("r10") = d;
    register long long r8 __asm__("r8") = e;
    __asm__ volatile("syscall"
                     : "+a"(result)
                     : "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return result;
#else
    (void)number, (void)a, (void)b, (void)c, (void)d, (void)e;
    return -LINUX_ENOSYS;
#endif
}

// Where every Linux call goes: the process's, as the system-call table is, so that a
// test may stand in for the kernel (override_linux_syscall).
static linux_syscall_function kernel = linux_syscall;

linux_syscall_function override_linux_syscall(linux_syscall_function replacement)
{
    linux_syscall_function previous = kernel;
    kernel = replacement != NULL ? replacement : linux_syscall;
    return previous;
}

static long long pointer(const void *p)
{
    return (long long)(uintptr_t)p;
}

long long linux_openat(int folder, const char *name, int flags)
{
    return kernel(LINUX_SYSCALL_OPENAT, folder, pointer(name), flags, 0, 0);
}

long long linux_close(int fd)
{
    return kernel(LINUX_SYSCALL_CLOSE, fd, 0, 0, 0, 0);
}

// What the callers need of a struct stat that the kernel filled.
static void read_status(const unsigned char *buffer, struct linux_file_status *status)
{
    memcpy(&status->device, buffer + LINUX_STAT_DEVICE_OFFSET, sizeof status->device);
    memcpy(&status->inode, buffer + LINUX_STAT_INODE_OFFSET, sizeof status->inode);
    memcpy(&status->mode, buffer + LINUX_STAT_MODE_OFFSET, sizeof status->mode);
    memcpy(&status->owner, buffer + LINUX_STAT_UID_OFFSET, sizeof status->owner);
    memcpy(&status->group, buffer + LINUX_STAT_GID_OFFSET, sizeof status->group);
    memcpy(&status->size, buffer + LINUX_STAT_SIZE_OFFSET, sizeof status->size);
}

long long linux_fstat(int fd, struct linux_file_status *status)
{
    unsigned char buffer[LINUX_STAT_SIZE];
    long long result = kernel(LINUX_SYSCALL_FSTAT, fd, pointer(buffer), 0, 0, 0);
    if (result == 0) {
        read_status(buffer, status);
    }
    return result;
}

long long linux_lstat(const char *name, struct linux_file_status *status)
{
    unsigned char buffer[LINUX_STAT_SIZE];
    long long result = kernel(LINUX_SYSCALL_LSTAT, pointer(name), pointer(buffer), 0, 0, 0);
    if (result == 0) {
        read_status(buffer, status);
    }
    return result;
}

long long linux_fstatat(int folder, const char *name, int flags, struct linux_file_status *status)
{
    unsigned char buffer[LINUX_STAT_SIZE];
    long long result = kernel(LINUX_SYSCALL_NEWFSTATAT, folder, pointer(name), pointer(buffer), flags, 0);
    if (result == 0) {
        read_status(buffer, status);
    }
    return result;
}

long long linux_getdents64(int fd, void *entries, unsigned long bytes)
{
    return kernel(LINUX_SYSCALL_GETDENTS64, fd, pointer(entries), (long long)bytes, 0, 0);
}

long long linux_unlinkat(int folder, const char *name, int flags)
{
    return kernel(LINUX_SYSCALL_UNLINKAT, folder, pointer(name), flags, 0, 0);
}

long long linux_renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned flags)
{
    return kernel(LINUX_SYSCALL_RENAMEAT2, from_folder, pointer(from), to_folder, pointer(to), flags);
}

long long linux_unlink(const char *name)
{
    return kernel(LINUX_SYSCALL_UNLINK, pointer(name), 0, 0, 0, 0);
}

long long linux_syncfs(int fd)
{
    return kernel(LINUX_SYSCALL_SYNCFS, fd, 0, 0, 0, 0);
}

long long linux_geteuid(void)
{
    return kernel(LINUX_SYSCALL_GETEUID, 0, 0, 0, 0, 0);
}

long long linux_read(int fd, void *buffer, unsigned long bytes)
{
    return kernel(LINUX_SYSCALL_READ, fd, pointer(buffer), (long long)bytes, 0, 0);
}

long long linux_mkdirat(int folder, const char *name, unsigned mode)
{
    return kernel(LINUX_SYSCALL_MKDIRAT, folder, pointer(name), mode, 0, 0);
}

long long linux_fchmod(int fd, unsigned mode)
{
    return kernel(LINUX_SYSCALL_FCHMOD, fd, mode, 0, 0, 0);
}

long long linux_getxattr(const char *path, const char *name, void *value, unsigned long size)
{
    return kernel(LINUX_SYSCALL_GETXATTR, pointer(path), pointer(name), pointer(value), (long long)size, 0);
}

long long linux_readlink(const char *name, char *buffer, unsigned long bytes)
{
    return kernel(LINUX_SYSCALL_READLINK, pointer(name), pointer(buffer), (long long)bytes, 0, 0);
}

// struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
unsigned short linux_dirent_length(const unsigned char *entries, long long at)
{
    unsigned short length = 0;
    memcpy(&length, entries + at + 16, sizeof length);
    return length;
}

unsigned char linux_dirent_type(const unsigned char *entries, long long at)
{
    return entries[at + 18];
}

const char *linux_dirent_name(const unsigned char *entries, long long at)
{
    return (const char *)entries + at + 19;
}

long long linux_flock(int fd, int operation)
{
    return kernel(LINUX_SYSCALL_FLOCK, fd, operation, 0, 0, 0);
}

long long linux_set_fd_flags(int fd, int flags)
{
    return kernel(LINUX_SYSCALL_FCNTL, fd, LINUX_F_SETFD, flags, 0, 0);
}
