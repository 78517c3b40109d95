// Inside the target folder only: who the current user is, for the owner-only folders.
#pragma once

#include <windows.h>

// The current user's SID, copied into user (SECURITY_MAX_SID_SIZE bytes), so that any
// thread may ask. False with *error set to the code of the call that failed, taken
// before any later call.
bool current_user_sid(PSID user, DWORD *error);
