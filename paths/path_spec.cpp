// Path spec expansion with its fifteen placeholders.
#include "paths/path_spec.h"

#include <stdio.h>
#include <stdlib.h>
#include <wctype.h>
#include <windows.h>
#include <shlobj.h>

#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/path_spec_format.h"
#include "base/system_calls.h"
#include "base/wide_copy.h"
#include "paths/environment.h"
#include "paths/own_path.h"
#include "paths/random_token.h"

// A formatted FILETIME count ("%lld") or microsecond (TIME_US_DIGITS digits) and its
// terminator.
#define TIME_TEXT_CAPACITY 32

#define PLACEHOLDER_ENUMERATOR(name, properties) PLACEHOLDER_##name,
enum placeholder { PATH_SPEC_PLACEHOLDERS(PLACEHOLDER_ENUMERATOR) PLACEHOLDER_UNKNOWN };

// In matching order; the first equal name decides.
#define PLACEHOLDER_WIDE_NAME(name, properties) PATH_SPEC_WIDE(#name),
static const wchar_t *const PLACEHOLDER_NAMES[] = {PATH_SPEC_PLACEHOLDERS(PLACEHOLDER_WIDE_NAME)};

static enum placeholder lookup_placeholder(const wchar_t *name)
{
    for (int i = 0; i < PLACEHOLDER_UNKNOWN; i++) {
        if (_wcsicmp(name, PLACEHOLDER_NAMES[i]) == 0) {
            return (enum placeholder)i;
        }
    }
    return PLACEHOLDER_UNKNOWN;
}

static long long read_system_time(void)
{
    FILETIME now;
    SYS(GetSystemTimeAsFileTime)(&now);
    return (long long)(((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

static void make_time_us_value(wchar_t *text)
{
    long microsecond = (long)((read_system_time() / 10) % 1000000);
    _snwprintf(text, TIME_TEXT_CAPACITY, L"%0*ld", TIME_US_DIGITS, microsecond);
    text[TIME_TEXT_CAPACITY - 1] = L'\0';
}

static void make_time_value(wchar_t *text)
{
    _snwprintf(text, TIME_TEXT_CAPACITY, L"%lld", read_system_time());
    text[TIME_TEXT_CAPACITY - 1] = L'\0';
}

// Appends the variable's value, or a fresh value that it then publishes.
static void append_cached_value(wchar_t *output_end, size_t remaining, const char *variable,
                                enum placeholder which)
{
    const wchar_t *cached = read_environment_value(variable);
    if (cached != NULL) {
        bounded_wide_copy(output_end, remaining, cached);
        return;
    }
    wchar_t fresh[TIME_TEXT_CAPACITY];
    if (which == PLACEHOLDER_RANDOM) {
        make_random_token(fresh);
    } else if (which == PLACEHOLDER_TIME_US) {
        make_time_us_value(fresh);
    } else {
        make_time_value(fresh);
    }
    set_environment_value(variable, fresh);
    bounded_wide_copy(output_end, remaining, fresh);
}

static void append_process_id(wchar_t *output_end, size_t remaining)
{
    const wchar_t *parent = read_environment_value(ENV_ONEFILE_PARENT);
    if (parent != NULL) {
        for (const wchar_t *p = parent; *p != L'\0'; p++) {
            if (!iswctype(*p, _DIGIT)) {
                terminate_abnormally();
            }
        }
        bounded_wide_copy(output_end, remaining, parent);
        return;
    }
    char narrow[PROCESS_ID_TEXT_CAPACITY];
    snprintf(narrow, sizeof narrow, "%ld", (long)SYS(GetCurrentProcessId)());
    convert_narrow_to_wide(output_end, remaining, narrow);
}

static void append_program(wchar_t *output_end, size_t remaining)
{
    if (__argc < 1 || __wargv == NULL || __wargv[0] == NULL) {
        terminate_abnormally();
    }
    bounded_wide_copy(output_end, remaining, __wargv[0]);
}

// The text that {PROGRAM_DIR} and {PROGRAM_BASE} cut: argv[0] as typed, or, with
// program_from_module (a build's target spec), the module's own path: there they name
// the launcher's own file, wherever it was started from and whatever argv[0] says.
static bool append_program_path(wchar_t *output_end, size_t remaining, bool program_from_module)
{
    if (program_from_module) {
        bounded_wide_copy(output_end, remaining, get_own_module_path_whole());
        return true;
    }
    return expand_path_spec(output_end, L"{PROGRAM}", remaining);
}

// The temporary folder, or nothing at all when the system fails or it does not fit.
static void append_temp_folder(wchar_t *output_end, size_t remaining)
{
    DWORD length = SYS(GetTempPathW)((DWORD)remaining, output_end);
    if (length == 0 || length >= remaining) {
        *output_end = L'\0';
    }
}

static void cut_program_extension(wchar_t *text)
{
    size_t length = wcslen(text);
    if (length >= 4 && _wcsicmp(text + length - 4, L".exe") == 0) {
        text[length - 4] = L'\0';
    }
}

static void cut_at_last_backslash(wchar_t *text)
{
    wchar_t *last = wcsrchr(text, L'\\');
    if (last != NULL) {
        *last = L'\0';
    }
}

// Appends one placeholder's value at output_end; false passes a failure on.
static bool append_placeholder(wchar_t *output_end, size_t remaining, enum placeholder which,
                               bool program_from_module, bool *strip)
{
    switch (which) {
    case PLACEHOLDER_TEMP:
        append_temp_folder(output_end, remaining);
        *strip = true;
        return true;
    case PLACEHOLDER_PROGRAM:
        append_program(output_end, remaining);
        return true;
    case PLACEHOLDER_PROGRAM_BASE:
        if (!append_program_path(output_end, remaining, program_from_module)) {
            return false;
        }
        cut_program_extension(output_end);
        return true;
    case PLACEHOLDER_PROGRAM_DIR:
        if (!append_program_path(output_end, remaining, program_from_module)) {
            return false;
        }
        cut_at_last_backslash(output_end);
        return true;
    case PLACEHOLDER_PID:
        append_process_id(output_end, remaining);
        return true;
    case PLACEHOLDER_HOME:
        *strip = true;
        return append_user_folder(output_end, CSIDL_PROFILE, remaining);
    case PLACEHOLDER_CACHE_DIR:
        *strip = true;
        return append_user_folder(output_end, CSIDL_LOCAL_APPDATA, remaining);
    case PLACEHOLDER_COMPANY:
        bounded_wide_copy(output_end, remaining, image_company_name());
        return true;
    case PLACEHOLDER_PRODUCT:
        bounded_wide_copy(output_end, remaining, image_product_name());
        return true;
    case PLACEHOLDER_VERSION:
    case PLACEHOLDER_FILE_VERSION:
    case PLACEHOLDER_PRODUCT_VERSION:
        bounded_wide_copy(output_end, remaining, image_version_text());
        return true;
    case PLACEHOLDER_RANDOM:
        append_cached_value(output_end, remaining, ENV_ONEFILE_RANDOM, which);
        return true;
    case PLACEHOLDER_TIME_US:
        append_cached_value(output_end, remaining, ENV_ONEFILE_TIME_US, which);
        return true;
    case PLACEHOLDER_TIME:
        append_cached_value(output_end, remaining, ENV_ONEFILE_START, which);
        return true;
    case PLACEHOLDER_UNKNOWN:
        break;
    }
    return false;
}

// expand_path_spec, with {PROGRAM_DIR} and {PROGRAM_BASE} from the module's own path
// when program_from_module.
static bool expand_spec(wchar_t *output, const wchar_t *spec, size_t capacity, bool program_from_module)
{
    wchar_t name[PLACEHOLDER_NAME_CAPACITY];
    size_t name_length = 0;
    bool gathering = false;
    bool name_too_long = false;
    size_t length = 0;

    output[0] = L'\0';
    for (const wchar_t *p = spec; *p != L'\0'; p++) {
        wchar_t unit = *p;
        if (unit == L'{') {
            gathering = true;
            name_length = 0;
            name_too_long = false;
            name[0] = L'\0';
        } else if (unit == L'}' && gathering) {
            gathering = false;
            // A name longer than 1023 units fails like an unknown one, with the text
            // before it in place.
            if (name_too_long) {
                return false;
            }
            bool strip = false;
            if (!append_placeholder(output + length, capacity - length, lookup_placeholder(name),
                                    program_from_module, &strip)) {
                return false;
            }
            length += wcslen(output + length);
            while (strip && length > 0 && output[length - 1] == L'\\') {
                output[--length] = L'\0';
            }
        } else if (gathering) {
            // A name that outgrows its buffer can only be an unknown placeholder.
            if (name_length + 1 >= PLACEHOLDER_NAME_CAPACITY) {
                name_too_long = true;
            } else {
                name[name_length++] = unit;
                name[name_length] = L'\0';
            }
        } else {
            // Literal text, and also a "}" that closes no name: no placeholder is open,
            // so the brace stands for itself.
            if (length + 2 > capacity) {
                return false;
            }
            output[length++] = unit;
            output[length] = L'\0';
        }
    }
    return true;
}

bool expand_path_spec(wchar_t *output, const wchar_t *spec, size_t capacity)
{
    return expand_spec(output, spec, capacity, /* program_from_module */ false);
}

bool expand_build_target_spec(wchar_t *output, const wchar_t *spec, size_t capacity)
{
    return expand_spec(output, spec, capacity, /* program_from_module */ true);
}

bool append_user_folder(wchar_t *output_end, int folder_id, size_t remaining)
{
    wchar_t folder[MAX_PATH];
    HRESULT result = shell_get_folder_path(/* hwnd */ NULL, folder_id, /* hToken */ NULL,
                                           /* dwFlags SHGFP_TYPE_CURRENT */ 0, folder);
    if (result != S_OK) {
        return false;
    }
    bounded_wide_copy(output_end, remaining, folder);
    return true;
}
