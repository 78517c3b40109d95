// User folders without the shell (see user_folder.h).
#include "base/user_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "base/system_calls.h"

// Where the shell keeps the per-user folders, and where a policy may put them elsewhere.
#define SHELL_FOLDERS_KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
#define SHELL_FOLDER_POLICY_KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\User Shell Folders"
#define LOCAL_APPDATA_VALUE L"Local AppData"
#define PROFILE_VARIABLE L"%USERPROFILE%"

static bool is_absolute(const wchar_t *path)
{
    bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
                 path[2] == L'\\';
    bool share = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\0' && path[2] != L'\\';
    return drive || share;
}

static bool is_existing_folder(const wchar_t *path)
{
    DWORD attributes = SYS(GetFileAttributesW)(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// GetCurrentProcessToken() of the Windows 8 headers: the process's own token, with query
// access, as a pseudo handle (nothing to open or close). Where the system does not take
// it, the lookup fails and the shell answers.
#define CURRENT_PROCESS_TOKEN ((HANDLE)(LONG_PTR)-4)

static bool profile_folder(wchar_t *path)
{
    DWORD units = MAX_PATH;
    return user_profile_directory(CURRENT_PROCESS_TOKEN, path, &units) && wcsnlen(path, MAX_PATH) < MAX_PATH &&
           is_absolute(path) && is_existing_folder(path);
}

// A policy value for the folder (under either root), or one that cannot be ruled out,
// leaves the answer to the shell.
static bool policy_may_name(HKEY root)
{
    LSTATUS status = SYS(RegGetValueW)(root, SHELL_FOLDER_POLICY_KEY, LOCAL_APPDATA_VALUE, RRF_RT_ANY,
                                  /* pdwType */ NULL, /* pvData */ NULL, /* pcbData */ NULL);
    return status != ERROR_FILE_NOT_FOUND;
}

bool compose_shell_folder(const wchar_t *value, unsigned long type, const wchar_t *profile, wchar_t *path)
{
    size_t variable_length = wcslen(PROFILE_VARIABLE);
    const wchar_t *rest = value;
    size_t length = 0;
    if (type == REG_EXPAND_SZ && _wcsnicmp(value, PROFILE_VARIABLE, variable_length) == 0) {
        rest = value + variable_length;
        if (*rest != L'\0' && *rest != L'\\') {
            return false;
        }
        length = wcslen(profile);
        if (length >= MAX_PATH) {
            return false;
        }
        wmemcpy(path, profile, length);
    } else if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return false;
    }
    if (wcschr(rest, L'%') != NULL) {
        return false;
    }
    size_t rest_length = wcslen(rest);
    if (length + rest_length >= MAX_PATH) {
        return false;
    }
    wmemcpy(path + length, rest, rest_length + 1);
    return is_absolute(path);
}

static bool local_application_data_folder(wchar_t *path)
{
    if (policy_may_name(HKEY_CURRENT_USER) || policy_may_name(HKEY_LOCAL_MACHINE)) {
        return false;
    }
    wchar_t value[MAX_PATH];
    DWORD type = REG_NONE;
    DWORD bytes = sizeof value;
    if (SYS(RegGetValueW)(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, LOCAL_APPDATA_VALUE,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, value, &bytes) != ERROR_SUCCESS) {
        return false;
    }
    wchar_t profile[MAX_PATH];
    if (!profile_folder(profile)) {
        return false;
    }
    return compose_shell_folder(value, type, profile, path) && is_existing_folder(path);
}

bool user_folder_without_shell(int folder, wchar_t *path)
{
    switch (folder) {
    case CSIDL_PROFILE:
        return profile_folder(path);
    case CSIDL_LOCAL_APPDATA:
        return local_application_data_folder(path);
    default:
        return false;
    }
}
