// The sweep: folders that earlier runs left in the temporary folder (ended by a fatal
// error, a crash, a kill, a power loss, a session end they were not told of), removed
// at a later start.
#pragma once

#include <stdbool.h>
#include <wchar.h>

// Per start at most this many folders are taken on, at most this many entries deleted,
// and nothing is deleted after this long, within a folder as between folders: what a
// folder has left then stays, moved aside, for a later start.
#define SWEEP_FOLDER_LIMIT 16
#define SWEEP_ENTRY_LIMIT 20000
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

// Deletes the folders in {TEMP} whose name is_leftover_name accepts and that no run
// uses any more, within the limits above, each with move_aside_and_delete (so only a
// real folder of the current user open to nobody else, not held by a run's in-use mark,
// moved into a fresh folder of this process's run-folder name first, which a later start
// finishes when this one could not). A folder counts as possibly in use, and stays,
// while a process of the id in its name runs that started no later than the folder was
// made: it may still be making it. Touches nothing else and reports nothing.
void sweep_leftover_directories(void);

// Starts sweep_leftover_directories on a thread of its own, once per process, so that
// neither the unpack nor the child's start is held up by it; without a thread there is
// no sweep this time.
void start_sweep(void);

// For a write that found the disk full: true the first time it is asked in a run whose
// sweep was started, once that sweep has ended (waiting for it as wait_for_sweep does),
// so that the space it freed may be used; false after that and without a sweep.
bool wait_for_sweep_once(void);

// Asks a sweep in progress to stop before its next entry (the session is ending).
void stop_sweep(void);

// The sweep's thread: its walk descends a level per folder of a leftover.
#define SWEEP_THREAD_STACK (1024 * 1024)

// How long the parent's end waits for a sweep still running: its budget, which holds
// within a folder too, and a margin for the thread's start.
#define SWEEP_FINISH_WAIT_MS (SWEEP_TIME_BUDGET_MS + 1000)

// Called before the parent returns its exit code, so that a sweep ends at an entry of
// its own choosing rather than where the process's end would cut it (what it leaves,
// moved aside, a later start finishes). Returns at once when no sweep was started.
void wait_for_sweep(void);
