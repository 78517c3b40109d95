// In-process library mode: recognise the parent instance, load the main entry, call run_code.
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include "base/capacities.h"
#include "base/run_status.h"

// The other process's image path. It holds every path the own-path cache can hold, so a
// launcher stored under a long path still recognises its parent instead of unpacking again.
#define OTHER_IMAGE_PATH_CAPACITY OWN_PATH_CAPACITY

// The one export of the main entry that the launcher calls.
typedef int (*run_code_function)(int argc, wchar_t **argv, const wchar_t *main_entry_path);

// True (library mode) when ZORVEL_ONEFILE_PARENT is a plain decimal id of a running
// process whose image, in resolved form, is exactly the own resolved path. Every failure
// on the way means false; nothing is reported.
bool detect_parent_instance(void);

// Adds folder, where the main entry lies, to the library search path, loads
// main_entry_path and puts what its run_code returns in *exit_code. A failed load is
// RUN_STATUS_LOAD_FAILED with the system's code, a missing export
// RUN_STATUS_NO_ENTRY_POINT.
struct run_status run_main_entry(const wchar_t *folder, const wchar_t *main_entry_path, int *exit_code);
