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
#define LINUX_AT_FDCWD (-100)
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
#define LINUX_ENOTDIR 20
#define LINUX_EISDIR 21
#define LINUX_ENOSYS 38
#define LINUX_ELOOP 40

#define LINUX_S_IFMT 0170000
#define LINUX_S_IFDIR 0040000

// What the callers need of struct stat.
struct linux_file_status {
    uint64_t device;
    uint64_t inode;
    uint32_t mode;
    uint32_t owner;
};

// Each returns what the system call returns: a value of zero or more, or minus an errno.
long long linux_openat(int folder, const char *name, int flags);
long long linux_close(int fd);
long long linux_fstat(int fd, struct linux_file_status *status);
long long linux_getdents64(int fd, void *entries, unsigned long bytes);
long long linux_unlinkat(int folder, const char *name, int flags);
long long linux_renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned flags);
long long linux_unlink(const char *name);
long long linux_geteuid(void);

// struct linux_dirent64 as getdents64(2) fills the buffer: the record at offset at,
// its length, type and name.
unsigned short linux_dirent_length(const unsigned char *entries, long long at);
unsigned char linux_dirent_type(const unsigned char *entries, long long at);
const char *linux_dirent_name(const unsigned char *entries, long long at);
