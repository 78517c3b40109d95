// Path spec expansion: "{NAME}" placeholders replaced by run-time values.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>

// A placeholder name and its terminator.
#define PLACEHOLDER_NAME_CAPACITY 1024

// Expands spec into output (capacity units, at least 1), which it empties first and keeps
// terminated throughout. Returns true when the whole spec was expanded; false for an
// unknown placeholder (including "{}"), a name longer than 1023 units, literal text that
// does not fit, or a failed user folder lookup: output then holds the text expanded up to
// that point. A placeholder value that does not fit, a non-digit in ZORVEL_ONEFILE_PARENT,
// or a missing argv[0] ends the process through abnormal termination instead. A "}"
// outside a name is literal text. {RANDOM}, {TIME_US} and {TIME} publish fresh values in
// their ZORVEL_ variables, and reuse the variables when present.
bool expand_path_spec(wchar_t *output, const wchar_t *spec, size_t capacity);

// expand_path_spec for the target spec a build carries, with one difference: {PROGRAM_DIR}
// and {PROGRAM_BASE} cut the launcher's own module path (GetModuleFileNameW), not
// argv[0], so a folder named "beside the program" is beside the .exe from any current
// directory and for any first argument. A module path that cannot be had whole ends the
// process through abnormal termination.
bool expand_build_target_spec(wchar_t *output, const wchar_t *spec, size_t capacity);

// Looks up the user folder folder_id (a CSIDL) and copies it to output_end, the
// terminator of the output, within remaining units. False, output unchanged, when the
// folder cannot be found; a path that does not fit ends the process.
bool append_user_folder(wchar_t *output_end, int folder_id, size_t remaining);
