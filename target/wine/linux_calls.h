// Inside the target folder only: the few Linux system calls that the Wine-only code
// makes itself, straight to the host's kernel (Wine runs our code natively). Only ever
// called under Wine on an x86-64 Linux host (running_on_wine_linux); elsewhere each
// answers LINUX_ENOSYS and does nothing.
#pragma once

#include <stdint.h>

// Linux open(2) flags and the *at(2) calls' "current directory".
#define LINUX_O_RDONLY 0
#define LINUX_O_DIRECTORY 00200000
#define LINUX_O_NOFOLLOW 00400000
#define LINUX_O_CLOEXEC 02000000
#define LINUX_O_PATH 010000000
#define LINUX_AT_FDCWD (-100)
#define LINUX_AT_SYMLINK_NOFOLLOW 0x100
#define LINUX_AT_REMOVEDIR 0x200
#define LINUX_RENAME_NOREPLACE 1

// Directory entry types of getdents64(2).
#define LINUX_DT_UNKNOWN 0
#define LINUX_DT_DIR 4
#define LINUX_DT_REG 8
#define LINUX_DT_LNK 10

// Linux errno values, negated in the results below.
#define LINUX_ENOENT 2
#define LINUX_EINTR 4
#define LINUX_EIO 5
#define LINUX_EACCES 13
#define LINUX_EEXIST 17
#define LINUX_ENOTDIR 20
#define LINUX_EISDIR 21
#define LINUX_ENOSPC 28
#define LINUX_ENOSYS 38
#define LINUX_ENODATA 61
#define LINUX_EOPNOTSUPP 95
#define LINUX_ELOOP 40
#define LINUX_EDQUOT 122

// File types and permission bits of a status's mode.
#define LINUX_S_IFMT 0170000
#define LINUX_S_IFDIR 0040000
#define LINUX_S_IFLNK 0120000
#define LINUX_S_IFREG 0100000
#define LINUX_S_IWGRP 0020
#define LINUX_S_IWOTH 0002
#define LINUX_S_IRWXO 0007
#define LINUX_S_IRWXG 0070
#define LINUX_S_ISVTX 01000
#define LINUX_S_IRWXU 0700

// x86-64 Linux system call numbers.
#define LINUX_SYSCALL_READ 0
#define LINUX_SYSCALL_CLOSE 3
#define LINUX_SYSCALL_FSTAT 5
#define LINUX_SYSCALL_LSTAT 6
#define LINUX_SYSCALL_UNLINK 87
#define LINUX_SYSCALL_READLINK 89
#define LINUX_SYSCALL_FCHMOD 91
#define LINUX_SYSCALL_GETXATTR 191
#define LINUX_SYSCALL_GETEUID 107
#define LINUX_SYSCALL_GETDENTS64 217
#define LINUX_SYSCALL_OPENAT 257
#define LINUX_SYSCALL_MKDIRAT 258
#define LINUX_SYSCALL_NEWFSTATAT 262
#define LINUX_SYSCALL_UNLINKAT 263
#define LINUX_SYSCALL_SYNCFS 306
#define LINUX_SYSCALL_RENAMEAT2 316

// What the callers need of struct stat.
struct linux_file_status {
    uint64_t device;
    uint64_t inode;
    uint32_t mode;
    uint32_t owner;
    uint32_t group;
    int64_t size;
};

// The one way into the kernel: system call number with up to five arguments. Returns
// what the kernel returns, a value of zero or more or minus an errno; -LINUX_ENOSYS
// without calling anything when not built for x86-64.
long long linux_syscall(long long number, long long a, long long b, long long c, long long d, long long e);

// Replaces the way into the kernel behind every call below (a test's recording or
// failing one, which may pass on to the real linux_syscall); NULL restores the real one.
// Returns the one in place before.
typedef long long (*linux_syscall_function)(long long number, long long a, long long b, long long c, long long d,
                                            long long e);
linux_syscall_function override_linux_syscall(linux_syscall_function replacement);

// Each returns what the system call returns: a value of zero or more, or minus an errno.
// A status is filled only when the call returns 0.

// openat(2) of name in folder (LINUX_AT_FDCWD: the current directory): the new fd.
long long linux_openat(int folder, const char *name, int flags);
// close(2) of fd: 0.
long long linux_close(int fd);
// fstat(2) of the open fd: 0 and its status.
long long linux_fstat(int fd, struct linux_file_status *status);
// lstat(2) of the path name (a link is looked at as the link): 0 and its status.
long long linux_lstat(const char *name, struct linux_file_status *status);
// fstatat(2) of name in the open folder, flags such as LINUX_AT_SYMLINK_NOFOLLOW: 0 and
// its status.
long long linux_fstatat(int folder, const char *name, int flags, struct linux_file_status *status);
// getdents64(2) of the open folder fd into entries: the bytes filled, 0 at the end.
long long linux_getdents64(int fd, void *entries, unsigned long bytes);
// unlinkat(2) of name in folder (LINUX_AT_REMOVEDIR: an empty folder): 0.
long long linux_unlinkat(int folder, const char *name, int flags);
// renameat2(2) of from to to (LINUX_RENAME_NOREPLACE: fails when to exists): 0.
long long linux_renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned flags);
// unlink(2) of the path name: 0 (-LINUX_EISDIR for a folder).
long long linux_unlink(const char *name);
// syncfs(2) of the file system that holds the open fd: 0 once every file's data and
// metadata there has been written to the disk.
long long linux_syncfs(int fd);
// geteuid(2): the effective uid; never fails on Linux.
long long linux_geteuid(void);
// read(2) of up to bytes from fd into buffer: the bytes read, 0 at the end.
long long linux_read(int fd, void *buffer, unsigned long bytes);
// mkdirat(2) of name in folder with mode (less the umask): 0.
long long linux_mkdirat(int folder, const char *name, unsigned mode);
// fchmod(2) of the open fd (not one opened with LINUX_O_PATH): 0.
long long linux_fchmod(int fd, unsigned mode);
// getxattr(2) of the extended attribute name of the file path (a link followed) into
// value (size 0: only its size): the bytes it holds.
long long linux_getxattr(const char *path, const char *name, void *value, unsigned long size);
// readlink(2) of the link name into buffer, not terminated: the bytes filled.
long long linux_readlink(const char *name, char *buffer, unsigned long bytes);

// struct linux_dirent64 as getdents64(2) fills the buffer: the record at offset at,
// its length, type and name.
unsigned short linux_dirent_length(const unsigned char *entries, long long at);
unsigned char linux_dirent_type(const unsigned char *entries, long long at);
const char *linux_dirent_name(const unsigned char *entries, long long at);

// flock(2) of the open fd (LINUX_LOCK_SH, LINUX_LOCK_EX, with LINUX_LOCK_NB: do not
// wait): 0, or -LINUX_EWOULDBLOCK when another open file holds a conflicting lock.
#define LINUX_SYSCALL_FLOCK 73
#define LINUX_LOCK_SH 1
#define LINUX_LOCK_EX 2
#define LINUX_LOCK_NB 4
#define LINUX_EWOULDBLOCK 11
long long linux_flock(int fd, int operation);

// fcntl(2) F_SETFD of the open fd: flags LINUX_FD_CLOEXEC or 0 (inherited by the
// processes exec'd from now on): 0.
#define LINUX_SYSCALL_FCNTL 72
#define LINUX_F_SETFD 2
#define LINUX_FD_CLOEXEC 1
long long linux_set_fd_flags(int fd, int flags);
