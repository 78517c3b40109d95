// Under Wine on Linux: what the Unix side says of a file, where Wine's Windows view of it
// is made up (owners and access lists) or hides it (a link to a file).
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

#include "target/wine/linux_calls.h"

// lstat(2) of the Unix file behind path (a link is looked at as the link): its owner's
// uid and its mode. False when Wine gives path no Unix name, the call fails, or the
// process does not run under Wine on Linux.
bool wine_unix_status(const wchar_t *path, unsigned *owner, unsigned *mode);

// The uid the process's files are made with (its effective uid); the same conditions.
bool wine_unix_user(unsigned *user);

// For a link scan of getdents64(2) entries whose type the file system leaves unknown:
// fstatat(2) of name in the open Unix folder, not following a link. True when it is a
// symbolic link, or when that cannot be told.
bool wine_unix_entry_may_be_link(long long folder, const char *name);

// fstatat(2) of name in the open Unix folder, not following a link: its mode and size.
// False when the call fails or the process does not run under Wine on x86-64.
bool wine_unix_entry_status(long long folder, const char *name, unsigned *mode, uint64_t *size);

// syncfs(2) of the file system that holds folder: every file written there, under any
// name, has its data and metadata on the disk once it returns true. False with *error set
// to a system code (ERROR_DISK_FULL for a full disk or quota, ERROR_PATH_NOT_FOUND when
// the folder cannot be opened, else ERROR_IO_DEVICE) when the folder has no Unix name,
// cannot be opened or the sync fails; elsewhere (not Wine on Linux) false with
// ERROR_NOT_SUPPORTED.
bool wine_unix_sync_file_system(const wchar_t *folder, DWORD *error);
