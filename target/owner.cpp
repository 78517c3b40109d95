// Who the current user is, and whether a folder's process still runs.
#include "target/owner.h"

bool process_has_ended(DWORD process_id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, /* bInheritHandle */ FALSE, process_id);
    if (process == NULL) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool current_user_sid(PSID user, DWORD *error)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return false;
    }
    // TOKEN_USER plus the largest SID.
    union {
        TOKEN_USER user;
        unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user_info;
    DWORD returned = 0;
    BOOL have_user = GetTokenInformation(token, TokenUser, &user_info, sizeof user_info, &returned);
    *error = GetLastError();
    CloseHandle(token);
    if (!have_user) {
        return false;
    }
    if (!CopySid(SECURITY_MAX_SID_SIZE, user, user_info.user.User.Sid)) {
        *error = GetLastError();
        return false;
    }
    return true;
}
