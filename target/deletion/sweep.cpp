// The sweep of folders that earlier runs left behind.
#include "target/deletion/sweep.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <atomic>

#include "base/capacities.h"
#include "base/image_descriptor.h"
#include "base/path_spec_format.h"
#include "paths/path_spec.h"
#include "paths/random_token.h"
#include <aclapi.h>

#include "base/system_calls.h"
#include "target/deletion/aside_delete.h"
#include "target/folder_listing.h"
#include "target/deletion/link_walk.h"
#include "target/wine/linux_calls.h"
#include "target/platform.h"
#include "target/run_folder/owner.h"

#define LEFTOVER_PREFIX PATH_SPEC_WIDE(RUN_FOLDER_PREFIX)
#define LEFTOVER_PREFIX_LENGTH (sizeof RUN_FOLDER_PREFIX - 1)

// The folders one sweep looks at, on the stack of the thread that sweeps.
struct sweep_paths {
    wchar_t temp[WIDE_PATH_CAPACITY];
    wchar_t candidate[WIDE_PATH_CAPACITY];
    wchar_t aside[WIDE_PATH_CAPACITY];
};

// The process's one sweep, started once and waited for at the parent's end, so the
// process's and no run's: its thread, the stop asked of it (a session ending), the
// first look's answer for start_sweep (-1 while none was asked), and whether a full
// disk has waited for it once.
static struct {
    HANDLE thread;
    std::atomic<bool> stop;
    int looked_ahead;
    std::atomic<bool> waited_for_space;
} sweep = {/* thread */ NULL, {false}, /* looked_ahead */ -1, {false}};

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
// The name of a fresh aside folder of this process in the temporary folder (temp_length
// units of paths->temp) to paths->aside: a run folder's name, so that a later start
// takes it for what a run left once this process has ended.
static bool make_aside_path(struct sweep_paths *paths, size_t temp_length)
{
    FILETIME now;
    SYS(GetSystemTimeAsFileTime)(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    make_random_token(token);
    wmemcpy(paths->aside, paths->temp, temp_length);
    int length = _snwprintf(paths->aside + temp_length, WIDE_PATH_CAPACITY - temp_length,
                            L"\\" LEFTOVER_PREFIX L"%lu_%06lu_%ls", (unsigned long)SYS(GetCurrentProcessId)(),
                            (unsigned long)((ticks.QuadPart / 10) % 1000000), token);
    // API oddity: msvcrt's _snwprintf leaves a full buffer unterminated and answers -1.
    return length > 0 && (size_t)length < WIDE_PATH_CAPACITY - temp_length;
}

void stop_sweep(void)
{
    sweep.stop.store(true);
}

// A folder of the user's own that a sweep cut off once could not move back: a leftover
// name and this suffix (see keep_aside_folder).
#define KEPT_NAME_SUFFIX L".kept"
#define KEPT_NAME_SUFFIX_LENGTH (sizeof KEPT_NAME_SUFFIX / sizeof(wchar_t) - 1)

// A leftover's name, or a kept folder's (*kept set): its id to *process_id.
static bool is_sweep_name(const wchar_t *name, unsigned long *process_id, bool *kept)
{
    *kept = false;
    if (is_leftover_name(name, process_id)) {
        return true;
    }
    size_t length = wcsnlen(name, MAX_PATH);
    if (length <= KEPT_NAME_SUFFIX_LENGTH || wcscmp(name + length - KEPT_NAME_SUFFIX_LENGTH, KEPT_NAME_SUFFIX) != 0) {
        return false;
    }
    wchar_t leftover[MAX_PATH];
    wmemcpy(leftover, name, length - KEPT_NAME_SUFFIX_LENGTH);
    leftover[length - KEPT_NAME_SUFFIX_LENGTH] = L'\0';
    *kept = is_leftover_name(leftover, process_id);
    return *kept;
}

// --- Whose a candidate is -----------------------------------------------------------
// Asked before anything else about it, so that a temporary folder full of others'
// look-alikes costs one question each and none counts against the sweep's bound.

// Windows form: the owner in the folder's security descriptor, read through a handle
// that does nothing else (no link followed).
bool windows_begin_owner_questions(const wchar_t *folder, struct owner_questions *questions)
{
    (void)folder;
    questions->temp_unix_folder = -1;
    DWORD error = ERROR_SUCCESS;
    return current_user_sid((PSID)questions->user, &error);
}

bool windows_is_users_folder(const struct owner_questions *questions, const wchar_t *name, const wchar_t *path)
{
    (void)name;
    HANDLE folder = SYS(CreateFileW)(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                /* lpSecurityAttributes */ NULL, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                /* hTemplateFile */ NULL);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    bool ours = SYS(GetSecurityInfo)(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, /* ppsidGroup */ NULL,
                                /* ppDacl */ NULL, /* ppSacl */ NULL, &descriptor) == ERROR_SUCCESS &&
                owner != NULL && EqualSid(owner, (PSID)questions->user);
    if (descriptor != NULL) {
        SYS(LocalFree)(descriptor);
    }
    SYS(CloseHandle)(folder);
    return ours;
}

// Wine form: Wine shows every file as the current user's, so the Unix owner is asked,
// with one fstatat(2) relative to the temporary folder, not following a link. A
// leftover's name is ASCII, the same on both sides.
bool wine_begin_owner_questions(const wchar_t *folder, struct owner_questions *questions)
{
    questions->temp_unix_folder = -1;
    char *name = wine_unix_file_name(folder);
    if (name == NULL) {
        return false;
    }
    questions->temp_unix_folder =
        linux_openat(LINUX_AT_FDCWD, name, LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC);
    SYS(HeapFree)(GetProcessHeap(), 0, name);
    return questions->temp_unix_folder >= 0;
}

bool wine_is_users_folder(const struct owner_questions *questions, const wchar_t *name, const wchar_t *path)
{
    (void)path;
    char unix_name[MAX_PATH];
    size_t length = wcsnlen(name, MAX_PATH - 1);
    for (size_t i = 0; i < length; i++) {
        if (name[i] >= 0x80) {
            return false;
        }
        unix_name[i] = (char)name[i];
    }
    unix_name[length] = '\0';
    struct linux_file_status status;
    return questions->temp_unix_folder >= 0 &&
           linux_fstatat((int)questions->temp_unix_folder, unix_name, LINUX_AT_SYMLINK_NOFOLLOW, &status) == 0 &&
           (status.mode & LINUX_S_IFMT) == LINUX_S_IFDIR && (long long)status.owner == linux_geteuid();
}

static void end_owner_questions(struct owner_questions *questions)
{
    if (questions->temp_unix_folder >= 0) {
        linux_close((int)questions->temp_unix_folder);
        questions->temp_unix_folder = -1;
    }
}

void sweep_leftover_directories(void)
{
    struct sweep_paths paths;
    wchar_t *temp_folder = paths.temp;
    wchar_t *candidate_path = paths.candidate;
    if (!sweep_enabled() || !expand_path_spec(temp_folder, L"{TEMP}", WIDE_PATH_CAPACITY)) {
        return;
    }
    size_t temp_length = wcslen(temp_folder);
    // The folder, "\", the name (at most MAX_PATH units, as the find data holds it).
    if (temp_length == 0 || temp_length + 1 + MAX_PATH >= WIDE_PATH_CAPACITY) {
        return;
    }
    const struct platform *platform = current_platform();
    struct owner_questions questions;
    if (!platform->begin_owner_questions(temp_folder, &questions)) {
        end_owner_questions(&questions);
        return;
    }
    wmemcpy(candidate_path, temp_folder, temp_length);
    wcscpy(candidate_path + temp_length, L"\\" LEFTOVER_PREFIX L"*");
    WIN32_FIND_DATAW found;
    struct folder_listing listing;
    if (!begin_folder_listing(&listing, candidate_path, &found)) {
        end_owner_questions(&questions);
        return;
    }
    struct deletion_budget budget = {SYS(GetTickCount64)() + SWEEP_TIME_BUDGET_MS, SWEEP_ENTRY_LIMIT, &sweep.stop};
    int candidates = 0;
    int taken_on = 0;
    while (next_folder_entry(&listing)) {
        if (taken_on >= SWEEP_FOLDER_LIMIT || !deletion_budget_left(&budget)) {
            break;
        }
        unsigned long process_id = 0;
        bool kept = false;
        const wchar_t *name = found.cFileName;
        DWORD attributes = found.dwFileAttributes;
        if (!is_sweep_name(name, &process_id, &kept) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        candidate_path[temp_length] = L'\\';
        wcscpy(candidate_path + temp_length + 1, name);
        // Others' look-alikes are passed over here, uncounted.
        if (!platform->is_users_folder(&questions, name, candidate_path)) {
            continue;
        }
        if (++candidates > SWEEP_CANDIDATE_LIMIT) {
            break;
        }
        if (process_may_have_made((DWORD)process_id, found.ftCreationTime)) {
            continue;
        }
        if (kept) {
            // What it holds goes back where it was; the rest is as for any leftover.
            if (restore_kept_folder(candidate_path)) {
                taken_on++;
            }
            continue;
        }
        if (!make_aside_path(&paths, temp_length)) {
            break;
        }
        // Whatever is left is tried again at the next start.
        enum aside_result result = move_aside_and_delete(candidate_path, paths.aside, &budget);
        if (result == ASIDE_DELETED || result == ASIDE_UNFINISHED) {
            taken_on++;
        }
    }
    end_folder_listing(&listing);
    end_owner_questions(&questions);
}

static DWORD WINAPI sweep_main(LPVOID parameter)
{
    (void)parameter;
    sweep_leftover_directories();
    return 0;
}

// Whether {TEMP} lists a folder of a name the sweep takes on (a run folder's, or a kept
// one's) that is not this process's own: the sweep's first look, taken before its
// thread is made, so that a start with nothing to sweep makes none (under Wine a thread
// holds about 1 MiB while the unpack decodes, and its memory stays until another thread
// ends). Names only, no owner asked: the thread asks. A folder that appears after this
// look is left to a later start.
static bool leftover_listed(void)
{
    wchar_t temp_folder[WIDE_PATH_CAPACITY];
    wchar_t candidate_path[WIDE_PATH_CAPACITY];
    if (!expand_path_spec(temp_folder, L"{TEMP}", WIDE_PATH_CAPACITY)) {
        return false;
    }
    size_t temp_length = wcslen(temp_folder);
    if (temp_length == 0 || temp_length + 1 + MAX_PATH >= WIDE_PATH_CAPACITY) {
        return false;
    }
    wmemcpy(candidate_path, temp_folder, temp_length);
    wcscpy(candidate_path + temp_length, L"\\" LEFTOVER_PREFIX L"*");
    WIN32_FIND_DATAW found;
    struct folder_listing listing;
    if (!begin_folder_listing(&listing, candidate_path, &found)) {
        return false;
    }
    bool listed = false;
    while (!listed && next_folder_entry(&listing)) {
        unsigned long process_id = 0;
        bool kept = false;
        DWORD attributes = found.dwFileAttributes;
        listed = is_sweep_name(found.cFileName, &process_id, &kept) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && process_id != SYS(GetCurrentProcessId)();
    }
    end_folder_listing(&listing);
    return listed;
}

void look_for_leftovers(void)
{
    if (sweep_enabled()) {
        sweep.looked_ahead = leftover_listed() ? 1 : 0;
    }
}

void start_sweep(void)
{
    if (!sweep_enabled()) {
        return;
    }
    bool listed = sweep.looked_ahead >= 0 ? sweep.looked_ahead == 1 : leftover_listed();
    sweep.looked_ahead = -1;
    if (sweep.thread != NULL || !listed) {
        return;
    }
    sweep.thread = SYS(CreateThread)(/* lpThreadAttributes */ NULL, SWEEP_THREAD_STACK, sweep_main,
                                /* lpParameter */ NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, /* lpThreadId */ NULL);
}

bool wait_for_sweep_once(void)
{
    if (sweep.thread == NULL || sweep.waited_for_space.exchange(true)) {
        return false;
    }
    wait_for_sweep();
    return true;
}

void wait_for_sweep(void)
{
    if (sweep.thread != NULL) {
        SYS(WaitForSingleObject)(sweep.thread, SWEEP_FINISH_WAIT_MS);
    }
}
