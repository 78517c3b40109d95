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
#include "target/deletion/aside_delete.h"
#include "target/run_folder/owner.h"

#define LEFTOVER_PREFIX PATH_SPEC_WIDE(RUN_FOLDER_PREFIX)
#define LEFTOVER_PREFIX_LENGTH (sizeof RUN_FOLDER_PREFIX - 1)

// The folders the sweep looks at; the sweep runs on one thread, once per start.
static wchar_t temp_folder[WIDE_PATH_CAPACITY];
static wchar_t candidate_path[WIDE_PATH_CAPACITY];
static wchar_t aside_path[WIDE_PATH_CAPACITY];
static std::atomic<bool> sweep_stop(false);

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
// units of candidate_path): a run folder's name, so that a later start takes it for
// what a run left once this process has ended.
static bool make_aside_path(size_t temp_length)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    wchar_t token[RANDOM_TOKEN_CAPACITY];
    make_random_token(token);
    wmemcpy(aside_path, temp_folder, temp_length);
    int length = _snwprintf(aside_path + temp_length, WIDE_PATH_CAPACITY - temp_length,
                            L"\\" LEFTOVER_PREFIX L"%lu_%06lu_%ls", (unsigned long)GetCurrentProcessId(),
                            (unsigned long)((ticks.QuadPart / 10) % 1000000), token);
    // API oddity: msvcrt's _snwprintf leaves a full buffer unterminated and answers -1.
    return length > 0 && (size_t)length < WIDE_PATH_CAPACITY - temp_length;
}

void stop_sweep(void)
{
    sweep_stop.store(true);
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
    wmemcpy(candidate_path, temp_folder, temp_length);
    wcscpy(candidate_path + temp_length, L"\\" LEFTOVER_PREFIX L"*");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(candidate_path, &found);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    struct deletion_budget budget = {GetTickCount64() + SWEEP_TIME_BUDGET_MS, SWEEP_ENTRY_LIMIT, &sweep_stop};
    int candidates = 0;
    int taken_on = 0;
    do {
        if (++candidates > SWEEP_CANDIDATE_LIMIT || taken_on >= SWEEP_FOLDER_LIMIT || !deletion_budget_left(&budget)) {
            break;
        }
        unsigned long process_id = 0;
        const wchar_t *name = found.cFileName;
        DWORD attributes = found.dwFileAttributes;
        if (!is_leftover_name(name, &process_id) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            process_may_have_made((DWORD)process_id, found.ftCreationTime)) {
            continue;
        }
        candidate_path[temp_length] = L'\\';
        wcscpy(candidate_path + temp_length + 1, name);
        if (!make_aside_path(temp_length)) {
            break;
        }
        // Whatever is left is tried again at the next start.
        enum aside_result result = move_aside_and_delete(candidate_path, aside_path, &budget);
        if (result == ASIDE_DELETED || result == ASIDE_UNFINISHED) {
            taken_on++;
        }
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
    if (sweep_thread != NULL) {
        return;
    }
    sweep_thread = CreateThread(/* lpThreadAttributes */ NULL, SWEEP_THREAD_STACK, sweep_main,
                                /* lpParameter */ NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, /* lpThreadId */ NULL);
}

bool wait_for_sweep_once(void)
{
    static std::atomic<bool> waited(false);
    if (sweep_thread == NULL || waited.exchange(true)) {
        return false;
    }
    wait_for_sweep();
    return true;
}

void wait_for_sweep(void)
{
    if (sweep_thread != NULL) {
        WaitForSingleObject(sweep_thread, SWEEP_FINISH_WAIT_MS);
    }
}
