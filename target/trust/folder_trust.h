// The one rule by which the launcher trusts a folder it writes, deletes or loads from:
// from the file system's root down, every level is a real folder (no link or junction),
// owned by the user or the system, and nobody else can add, remove or rename its entries,
// except in a shared folder where others may only add entries of their own (the sticky
// bit; on Windows an access list that grants others only the right to create), whose
// next level must then be closed again. Both platform forms sit side by side: the Windows
// form reads owners and access lists through handles it keeps open without delete
// sharing; the Wine-on-Linux form reads Unix owners, modes and groups level by level
// through Unix folders opened one inside the other. The forms are rows of the platform
// table (target/platform.h), chosen once per process.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <windows.h>

// Levels a chain holds at most (the root, the folders below it).
#define FOLDER_CHAIN_LEVELS 128

// What one level is by the rule.
enum level_verdict {
    // Owned by the user or the system; nobody else may add, remove or rename entries.
    LEVEL_CLOSED,
    // Owned so, and others may only add entries of their own; none of them may remove or
    // rename another's. Only a closed level may follow.
    LEVEL_SHARED_CREATE_ONLY,
    // Not a real folder, another's, or others may change its entries or its access.
    LEVEL_REFUSED
};

// A checked chain: on Windows the levels' handles, open without delete sharing so that
// none can be renamed or removed while held; under Wine on Linux the deepest level's Unix
// folder (a held handle keeps no rename out there; the rule does, since only the user
// and root may change a level that passes it).
struct folder_chain {
    HANDLE levels[FOLDER_CHAIN_LEVELS];
    int count;
    long long deepest_fd;
};

// An empty chain (nothing held).
#define FOLDER_CHAIN_EMPTY {{NULL}, 0, -1}

// Checks folder (absolute: "X:\..." or "\\server\share\...") and every level above it
// from the file system's root by the rule, making missing levels owner-only (under Wine
// mode 0700 whatever the umask) when may_create. What chain held before is released
// first. True with every level held; false with nothing held and *error set:
// ERROR_ACCESS_DENIED for a level that fails the rule (a level that exists but fails is
// never used, nothing is made in or below it), else the code of a failed creation.
bool check_folder_chain(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error);

// Makes folder, which lies directly in the chain's deepest level, as a new folder owned
// by the user that only the user can enter or change (under Wine: made in the held Unix
// folder with mode 0700, no group or other bits whatever the umask). False with *error:
// ERROR_ALREADY_EXISTS when something stands there already (never used), else the
// system's code.
bool make_owner_only_folder(struct folder_chain *chain, const wchar_t *folder, DWORD *error);

// Checks folder, directly in the chain's deepest level, as one more closed level owned
// by the user, and holds it (Windows) in the chain. False when it is not, or cannot be
// held.
bool check_folder_below(struct folder_chain *chain, const wchar_t *folder);

// Closes what chain holds.
void release_folder_chain(struct folder_chain *chain);

// The Windows form of one level's verdict: owner and DACL as read from it, user the
// current user's SID. A missing DACL, or an allowing entry of a kind not understood,
// refuses.
enum level_verdict windows_level_verdict(PSID owner, PACL access, PSID user);

// The Wine form of one level's verdict from its Unix status (an lstat's owner, group and
// mode) for the process's uid user; group_is_private(group) says whether that group has
// no member but user. Only called for a group-writable level.
enum level_verdict unix_level_verdict(unsigned owner, unsigned group, unsigned mode, unsigned user,
                                      bool (*group_is_private)(unsigned group, unsigned user));

// Whether group has no member but user, read from the texts of /etc/passwd and
// /etc/group (NUL-terminated): the group must be listed, user must belong to it (as the
// primary group or listed), and no other account has it as primary group or is listed;
// a compat line ("+...", "-...") that brings in accounts from elsewhere makes it false.
bool group_text_private(const char *passwd, const char *group_file, unsigned group, unsigned user);

// Shared by the two forms (target/platform.h holds them): the length of folder's root
// ("X:\\", "\\\\?\\X:\\" or "\\\\server\\share\\"), 0 when it has none; and whether a
// level may follow one of verdict previous (LEVEL_CLOSED for the root): a refused level
// never passes, and after a shared create-only level only a closed one.
size_t folder_root_length(const wchar_t *folder);
bool level_may_follow(enum level_verdict previous, enum level_verdict verdict);
