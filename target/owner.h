// Inside the target folder only: who the current user is, for the owner-only folders,
// and whether the process that made a folder still runs.
#pragma once

#include <windows.h>

// The current user's SID, copied into user (SECURITY_MAX_SID_SIZE bytes), so that any
// thread may ask. False with *error set to the code of the call that failed, taken
// before any later call.
bool current_user_sid(PSID user, DWORD *error);

// True only when the system says no process has that id, or the one that has it has
// ended; any doubt (no access to it: another user's) counts as running, so its folder
// is not ours to remove.
bool process_has_ended(DWORD process_id);
