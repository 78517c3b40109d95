// The launcher's environment variables: read, set and clear over 8-bit constant names.
#pragma once

#include <wchar.h>

// Name buffer: 39 characters and the terminator.
#define ENVIRONMENT_NAME_CAPACITY 40

// Value buffer of a read: 32767 units and the terminator.
#define ENVIRONMENT_VALUE_CAPACITY 32768

// Formatted process id, 8-bit and wide.
#define PROCESS_ID_TEXT_CAPACITY 128

#define ENV_ONEFILE_PARENT "ZORVEL_ONEFILE_PARENT"
#define ENV_ONEFILE_START "ZORVEL_ONEFILE_START"
#define ENV_ONEFILE_TIME_US "ZORVEL_ONEFILE_TIME_US"
#define ENV_ONEFILE_RANDOM "ZORVEL_ONEFILE_RANDOM"
#define ENV_ONEFILE_DIRECTORY "ZORVEL_ONEFILE_DIRECTORY"
#define ENV_ORIGINAL_ARGV0 "ZORVEL_ORIGINAL_ARGV0"
#define ENV_ONEFILE_SPLASH "ZORVEL_ONEFILE_SPLASH"

// Converts 8-bit text byte by byte (mbstowcs, default locale) into wide of capacity
// units. A byte that does not give exactly one character, or no room for the unit and
// the terminator, ends the process through abnormal termination.
void convert_narrow_to_wide(wchar_t *wide, size_t capacity, const char *narrow);

// Returns a heap copy of the value, or NULL when the variable is absent, empty, longer
// than 32767 units, or the copy cannot be made. The copy is never freed by the launcher.
wchar_t *read_environment_value(const char *name);

// Creates or replaces the variable; the system's result is not examined.
void set_environment_value(const char *name, const wchar_t *value);

// Removes the variable; removing an absent one is no error.
void clear_environment_value(const char *name);

// Parent mode start: removes the three cached placeholder variables and sets
// ZORVEL_ONEFILE_PARENT to the own process id in decimal.
void prepare_parent_environment(void);
