// The sweep of folders that earlier runs left behind.
#include "target/sweep.h"

#include <string.h>
#include <windows.h>
#include <aclapi.h>

#include "base/image_descriptor.h"
#include "base/path_spec_format.h"
#include "paths/path_spec.h"
#include "target/link_walk.h"
#include "target/owner.h"
#include "target/tree_delete.h"

#define LEFTOVER_PREFIX PATH_SPEC_WIDE(RUN_FOLDER_PREFIX)
#define LEFTOVER_PREFIX_LENGTH (sizeof RUN_FOLDER_PREFIX - 1)

// The folders the sweep looks at and the final paths it compares; the sweep runs on one
// thread, once per start.
static wchar_t temp_folder[WIDE_PATH_CAPACITY];
static wchar_t candidate_path[WIDE_PATH_CAPACITY];
static wchar_t temp_final_path[FINAL_PATH_CAPACITY];
static wchar_t candidate_final_path[FINAL_PATH_CAPACITY];

bool sweep_enabled(void)
{
    return (image_settings() & IMAGE_SETTING_NO_SWEEP) == 0;
}

static bool is_decimal_digit(wchar_t unit)
{
    return unit >= L'0' && unit <= L'9';
}

static bool is_token_unit(wchar_t unit)
{
    return unit != L'\0' && unit < 0x80 && strchr(RANDOM_TOKEN_ALPHABET, (char)unit) != NULL;
}

bool is_leftover_name(const wchar_t *name, unsigned long *process_id)
{
    if (wcsncmp(name, LEFTOVER_PREFIX, LEFTOVER_PREFIX_LENGTH) != 0) {
        return false;
    }
    const wchar_t *p = name + LEFTOVER_PREFIX_LENGTH;
    if (*p == L'0') {
        return false;
    }
    unsigned long long id = 0;
    int digits = 0;
    while (is_decimal_digit(*p) && digits < RUN_FOLDER_PID_DIGITS_MAX) {
        id = id * 10 + (unsigned long long)(*p - L'0');
        p++;
        digits++;
    }
    if (digits == 0 || *p != L'_' || id > 0xFFFFFFFFull) {
        return false;
    }
    p++;
    for (int i = 0; i < TIME_US_DIGITS; i++, p++) {
        if (!is_decimal_digit(*p)) {
            return false;
        }
    }
    if (*p != L'_') {
        return false;
    }
    p++;
    for (int i = 0; i < RANDOM_TOKEN_LENGTH; i++, p++) {
        if (!is_token_unit(*p)) {
            return false;
        }
    }
    if (*p != L'\0') {
        return false;
    }
    *process_id = (unsigned long)id;
    return true;
}

// The own folder's process is this one, whatever the system answers for it.
static bool process_is_gone(unsigned long process_id)
{
    return process_id != GetCurrentProcessId() && process_has_ended((DWORD)process_id);
}

// True when candidate_path is the folder its name gives: not a link, nor below one.
static bool is_real_folder(const wchar_t *name)
{
    DWORD attributes = 0;
    if (final_path_of(candidate_path, candidate_final_path, FINAL_PATH_CAPACITY, &attributes) != FINAL_PATH_FOUND) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    size_t temp_length = wcslen(temp_final_path);
    // A drive's root already ends in its backslash.
    if (temp_length > 0 && temp_final_path[temp_length - 1] == L'\\') {
        temp_length--;
    }
    return wcsncmp(candidate_final_path, temp_final_path, temp_length) == 0 &&
           candidate_final_path[temp_length] == L'\\' && wcscmp(candidate_final_path + temp_length + 1, name) == 0;
}

static bool owned_by(PSID user)
{
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD result = GetNamedSecurityInfoW(candidate_path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         /* ppsidGroup */ NULL, /* ppDacl */ NULL, /* ppSacl */ NULL, &descriptor);
    if (result != ERROR_SUCCESS) {
        return false;
    }
    bool same = owner != NULL && EqualSid(owner, user);
    LocalFree(descriptor);
    return same;
}

void sweep_leftover_directories(void)
{
    if (!sweep_enabled() || !expand_path_spec(temp_folder, L"{TEMP}", WIDE_PATH_CAPACITY)) {
        return;
    }
    size_t temp_length = wcslen(temp_folder);
    // The folder, "\", the name (at most MAX_PATH units, as the find data holds it).
    if (temp_length == 0 || temp_length + 1 + MAX_PATH >= WIDE_PATH_CAPACITY) {
        return;
    }
    if (final_path_of(temp_folder, temp_final_path, FINAL_PATH_CAPACITY, NULL) != FINAL_PATH_FOUND) {
        return;
    }
    unsigned char user_bytes[SECURITY_MAX_SID_SIZE];
    PSID user = (PSID)user_bytes;
    DWORD ignored = ERROR_SUCCESS;
    if (!current_user_sid(user, &ignored)) {
        return;
    }
    wmemcpy(candidate_path, temp_folder, temp_length);
    wcscpy(candidate_path + temp_length, L"\\" LEFTOVER_PREFIX L"*");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(candidate_path, &found);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    ULONGLONG start = GetTickCount64();
    int candidates = 0;
    int deleted = 0;
    do {
        if (++candidates > SWEEP_CANDIDATE_LIMIT || deleted >= SWEEP_FOLDER_LIMIT ||
            GetTickCount64() - start > SWEEP_TIME_BUDGET_MS) {
            break;
        }
        unsigned long process_id = 0;
        const wchar_t *name = found.cFileName;
        DWORD attributes = found.dwFileAttributes;
        if (!is_leftover_name(name, &process_id) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        candidate_path[temp_length] = L'\\';
        wcscpy(candidate_path + temp_length + 1, name);
        if (!process_is_gone(process_id) || !is_real_folder(name) || !owned_by(user)) {
            continue;
        }
        // One attempt: what stays is tried again at the next start.
        delete_directory_tree(candidate_path, /* retries */ 0);
        deleted++;
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// The sweep's thread, once started; waited for at the parent's end.
static HANDLE sweep_thread;

static DWORD WINAPI sweep_main(LPVOID parameter)
{
    (void)parameter;
    sweep_leftover_directories();
    return 0;
}

void start_sweep(void)
{
    if (!sweep_enabled()) {
        return;
    }
    sweep_thread = CreateThread(/* lpThreadAttributes */ NULL, /* dwStackSize */ 0, sweep_main,
                                /* lpParameter */ NULL, /* dwCreationFlags */ 0, /* lpThreadId */ NULL);
}

void wait_for_sweep(void)
{
    if (sweep_thread != NULL) {
        WaitForSingleObject(sweep_thread, SWEEP_FINISH_WAIT_MS);
    }
}
