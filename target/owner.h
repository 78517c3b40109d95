// Inside the target folder only: who the current user is, for the owner-only folders.
#pragma once

#include <windows.h>

// The current user's SID, in a buffer that lasts until the next call (main thread only);
// NULL with *error set to the failing call's code.
PSID current_user_sid(DWORD *error);
