// Under Wine on Linux: what the Unix side says of a file, where Wine's Windows view of it
// is made up (owners and access lists) or hides it (a link to a file).
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

#include "target/linux_calls.h"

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
