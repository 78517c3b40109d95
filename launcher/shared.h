// Capacities and run-wide state that several subsystems read.
#pragma once

#include <wchar.h>

// One NUL-terminated path, terminator included.
#define WIDE_PATH_CAPACITY 4096

// The own-executable caches take one unit more than a wide path buffer.
#define OWN_PATH_CAPACITY 4097

// Filled by the path spec expansion, made absolute by normalize_target_directory; final
// before the console handler is registered, read by extraction, library mode and clean-up.
extern wchar_t target_directory[WIDE_PATH_CAPACITY];

// Full path of the first payload entry, the application's main library.
extern wchar_t main_entry_path[WIDE_PATH_CAPACITY];

// The path spec of the target directory.
#define TARGET_DIRECTORY_SPEC L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"
