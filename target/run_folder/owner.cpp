// The current user, the owner-only folders' security, and the processes behind folders.
#include "target/run_folder/owner.h"
#include "base/system_calls.h"

#include <stdio.h>
#include <sddl.h>
#include <aclapi.h>

bool current_user_sid(PSID user, DWORD *error)
{
    HANDLE token = NULL;
    if (!SYS(OpenProcessToken)(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return false;
    }
    // TOKEN_USER plus the largest SID.
    union {
        TOKEN_USER user;
        unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user_info;
    DWORD returned = 0;
    BOOL have_user = SYS(GetTokenInformation)(token, TokenUser, &user_info, sizeof user_info, &returned);
    *error = GetLastError();
    SYS(CloseHandle)(token);
    if (!have_user) {
        return false;
    }
    if (!CopySid(SECURITY_MAX_SID_SIZE, user, user_info.user.User.Sid)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

// "O:", the SID, "D:P(A;OICI;FA;;;", the SID again and ")"; the longest SID text (15
// subauthorities of 10 digits and a 48-bit authority in hex) is 184 units.
#define OWNER_ONLY_SDDL_CAPACITY 448

PSECURITY_DESCRIPTOR make_owner_only_descriptor(DWORD *error)
{
    unsigned char user[SECURITY_MAX_SID_SIZE];
    if (!current_user_sid(user, error)) {
        return NULL;
    }
    wchar_t *sid_text = NULL;
    if (!SYS(ConvertSidToStringSidW)(user, &sid_text)) {
        *error = GetLastError();
        return NULL;
    }
    wchar_t sddl[OWNER_ONLY_SDDL_CAPACITY];
    int length = _snwprintf(sddl, OWNER_ONLY_SDDL_CAPACITY, L"O:%lsD:P(A;OICI;FA;;;%ls)", sid_text, sid_text);
    SYS(LocalFree)(sid_text);
    // API oddity: msvcrt's _snwprintf leaves the buffer unterminated when the text fills
    // it and answers -1; a cut SDDL must never reach the conversion.
    if (length < 0 || length >= OWNER_ONLY_SDDL_CAPACITY) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        return NULL;
    }
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!SYS(ConvertStringSecurityDescriptorToSecurityDescriptorW)(sddl, SDDL_REVISION_1, &descriptor,
                                                              /* SecurityDescriptorSize */ NULL)) {
        *error = GetLastError();
        return NULL;
    }
    return descriptor;
}

bool security_is_owner_only(PSID owner, PACL access, PSID user)
{
    // A missing DACL would let everybody in.
    bool alone = owner != NULL && EqualSid(owner, user) && access != NULL;
    for (DWORD i = 0; alone && i < access->AceCount; i++) {
        void *entry = NULL;
        if (!GetAce(access, i, &entry)) {
            return false;
        }
        if (((const ACE_HEADER *)entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return false;
        }
        PSID grantee = (PSID) & ((ACCESS_ALLOWED_ACE *)entry)->SidStart;
        alone = EqualSid(grantee, user) || IsWellKnownSid(grantee, WinLocalSystemSid);
    }
    return alone;
}

bool is_owner_only(HANDLE handle, PSID user)
{
    PSID owner = NULL;
    PACL access = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (SYS(GetSecurityInfo)(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        /* ppsidGroup */ NULL, &access, /* ppSacl */ NULL, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool alone = security_is_owner_only(owner, access, user);
    SYS(LocalFree)(descriptor);
    return alone;
}

bool process_has_ended(DWORD process_id)
{
    HANDLE process = SYS(OpenProcess)(SYNCHRONIZE, /* bInheritHandle */ FALSE, process_id);
    if (process == NULL) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    bool ended = SYS(WaitForSingleObject)(process, 0) == WAIT_OBJECT_0;
    SYS(CloseHandle)(process);
    return ended;
}

bool process_may_have_made(DWORD process_id, FILETIME made)
{
    HANDLE process = SYS(OpenProcess)(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, /* bInheritHandle */ FALSE,
                                 process_id);
    if (process == NULL) {
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    bool may = SYS(WaitForSingleObject)(process, 0) != WAIT_OBJECT_0;
    FILETIME started, ended, kernel, user;
    if (may && SYS(GetProcessTimes)(process, &started, &ended, &kernel, &user)) {
        // Both times come from the system clock; a process starts well before it makes
        // its folder, so one that started after the folder's time holds a reused id.
        may = CompareFileTime(&started, &made) <= 0;
    }
    SYS(CloseHandle)(process);
    return may;
}
