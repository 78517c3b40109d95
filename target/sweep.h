// The sweep: folders that earlier runs left in the temporary folder (ended by a fatal
// error, a crash, a kill, a power loss, a session end they were not told of), removed
// at a later start.
#pragma once

#include <stdbool.h>
#include <wchar.h>

// At most this many folders are deleted per start, and no new one is begun after this
// long.
#define SWEEP_FOLDER_LIMIT 16
#define SWEEP_TIME_BUDGET_MS 1000
// Names looked at per start, so a temporary folder full of look-alikes stays cheap.
#define SWEEP_CANDIDATE_LIMIT 256

// True unless the packer's --no-sweep set IMAGE_SETTING_NO_SWEEP in the image
// descriptor.
bool sweep_enabled(void);

// True when name is of the exact form TARGET_DIRECTORY_SPEC gives below {TEMP}:
// "onefile_", a process id in decimal (no leading zero), "_", six digits, "_" and eleven
// characters of the random token's alphabet; the id goes to *process_id.
bool is_leftover_name(const wchar_t *name, unsigned long *process_id);

// Deletes, with the clean-up's link-safe deletion, the folders in {TEMP} whose name
// is_leftover_name accepts, that are real folders (no link, the final path the one
// their name gives), owned by the current user, and whose process id names no running
// process; within the limits above. Touches nothing else and reports nothing.
void sweep_leftover_directories(void);

// Starts sweep_leftover_directories on a thread of its own, so that neither the child's
// start nor the parent's wait is held up by it. Called once the child runs; without a
// thread there is no sweep this time.
void start_sweep(void);

// How long the parent's end waits for a sweep still running: its budget and a margin
// for the thread's start (loading shell32).
#define SWEEP_FINISH_WAIT_MS (SWEEP_TIME_BUDGET_MS + 1000)

// Called before the parent returns its exit code: the end of the process would cut a
// sweep short. Returns at once when no sweep was started.
void wait_for_sweep(void);
