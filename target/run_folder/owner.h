// Inside the target folder only: who the current user is, the owner-only folders made
// for that user, and whether the process that made a folder still runs.
#pragma once

#include <stdbool.h>
#include <windows.h>

// The current user's SID, copied into user (SECURITY_MAX_SID_SIZE bytes), so that any
// thread may ask. False with *error set to the code of the call that failed, taken
// before any later call.
bool current_user_sid(PSID user, DWORD *error);

// A security descriptor whose owner is the current user (the token's user, also for an
// elevated administrator or the system account, whose new files would otherwise belong
// to the Administrators group) and whose DACL grants that user full access and nobody
// else anything, inherited by every file and folder below and protected from what the
// folder above would pass on. Free it with LocalFree. NULL on failure, with *error set
// to the code of the call that failed.
PSECURITY_DESCRIPTOR make_owner_only_descriptor(DWORD *error);

// True when the object behind handle (opened with READ_CONTROL) is owned by user and
// every entry of its DACL grants to user or to the system account: what
// make_owner_only_descriptor gives, and what Wine reports for a folder of the current
// Unix user that others cannot enter. False for any doubt (no DACL, a denying entry, a
// failed query).
bool is_owner_only(HANDLE handle, PSID user);

// The same test on an owner and a DACL already read (from a handle or by name): true when
// owner is user and every entry grants to user or to the system account; false for a
// missing DACL, an entry that is not a grant, or one that cannot be read.
bool security_is_owner_only(PSID owner, PACL access, PSID user);

// True only when the system says no process has that id, or the one that has it has
// ended; any doubt (no access to it: another user's) counts as running, so its folder
// is not ours to remove.
bool process_has_ended(DWORD process_id);

// True when a process of that id runs and was started no later than made (a file time):
// it may be the one that made a folder at that time. An id that no process has, or whose
// process started later (the id was handed out again), could not have made it. Any doubt
// counts as the maker, as in process_has_ended.
bool process_may_have_made(DWORD process_id, FILETIME made);
