// Environment variable access through the byte-by-byte narrow-to-wide conversion.
#include "paths/environment.h"
#include "base/system_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "base/fatal.h"

// Converts one byte at a time, so each byte must be a whole character in the current locale; part
// of a multibyte character ends the process. Nothing is ever cut short: text that does not fit
// ends it too.
void convert_narrow_to_wide(wchar_t *wide, size_t capacity, const char *narrow)
{
    size_t length = 0;
    if (capacity == 0) {
        terminate_abnormally();
    }
    wide[0] = L'\0';
    for (const char *p = narrow; *p != '\0'; p++) {
        const char single[2] = {*p, '\0'};
        wchar_t converted[2] = {0, 0};
        if (mbstowcs(converted, single, 2) != 1) {
            terminate_abnormally();
        }
        // Room is needed for this character and the terminator: a capacity of 4 takes three
        // characters and fails on the fourth.
        if (length + 2 > capacity) {
            terminate_abnormally();
        }
        wide[length++] = converted[0];
        wide[length] = L'\0';
    }
}

static wchar_t *read_environment_value_wide(const wchar_t *name)
{
    wchar_t value[ENVIRONMENT_VALUE_CAPACITY];
    DWORD result = SYS(GetEnvironmentVariableW)(name, value, ENVIRONMENT_VALUE_CAPACITY);
    if (result == 0 || result >= ENVIRONMENT_VALUE_CAPACITY) {
        return NULL;
    }
    return SYS(_wcsdup)(value);
}

wchar_t *read_environment_value(const char *name)
{
    wchar_t wide_name[ENVIRONMENT_NAME_CAPACITY];
    convert_narrow_to_wide(wide_name, ENVIRONMENT_NAME_CAPACITY, name);
    return read_environment_value_wide(wide_name);
}

void set_environment_value(const char *name, const wchar_t *value)
{
    wchar_t wide_name[ENVIRONMENT_NAME_CAPACITY];
    convert_narrow_to_wide(wide_name, ENVIRONMENT_NAME_CAPACITY, name);
    SYS(SetEnvironmentVariableW)(wide_name, value);
}

void clear_environment_value(const char *name)
{
    wchar_t wide_name[ENVIRONMENT_NAME_CAPACITY];
    convert_narrow_to_wide(wide_name, ENVIRONMENT_NAME_CAPACITY, name);
    SYS(SetEnvironmentVariableW)(wide_name, NULL);
}

void prepare_parent_environment(void)
{
    clear_environment_value(ENV_ONEFILE_START);
    clear_environment_value(ENV_ONEFILE_TIME_US);
    clear_environment_value(ENV_ONEFILE_RANDOM);

    char narrow[PROCESS_ID_TEXT_CAPACITY];
    snprintf(narrow, sizeof narrow, "%ld", (long)SYS(GetCurrentProcessId)());
    wchar_t wide[PROCESS_ID_TEXT_CAPACITY];
    convert_narrow_to_wide(wide, PROCESS_ID_TEXT_CAPACITY, narrow);
    set_environment_value(ENV_ONEFILE_PARENT, wide);
}
