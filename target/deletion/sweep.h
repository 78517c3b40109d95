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
// Folders of the current user's looked at per start, so that a temporary folder full of
// leftovers stays cheap. Others' look-alikes are passed over after one question each
// (whose the folder is) and never count; the time budget bounds them.
#define SWEEP_CANDIDATE_LIMIT 256

// True unless the packer's --no-sweep set IMAGE_SETTING_NO_SWEEP in the image
// descriptor.
bool sweep_enabled(void);

// True when name is of the exact form TARGET_DIRECTORY_SPEC gives below {TEMP}:
// "onefile_", a process id in decimal (no leading zero), "_", six digits, "_" and eleven
// characters of the random token's alphabet; the id goes to *process_id.
bool is_leftover_name(const wchar_t *name, unsigned long *process_id);

// Deletes the folders in {TEMP} whose name is_leftover_name accepts, that are the
// current user's and that no run uses any more, within the limits above (another user's
// look-alike costs one question and counts against none of them), each with move_aside_and_delete (so only a
// real folder of the current user open to nobody else, not held by a run's in-use mark,
// moved into a fresh folder of this process's run-folder name first, which a later start
// finishes when this one could not). A folder counts as possibly in use, and stays,
// while a process of the id in its name runs that started no later than the folder was
// made: it may still be making it. A folder of the user's with such a name and ".kept"
// after it (what an earlier sweep could not move back, under Wine) has what it holds
// moved back in its place (restore_kept_folder). Touches nothing else and reports
// nothing.
void sweep_leftover_directories(void);

// Starts sweep_leftover_directories on a thread of its own, once per process, so that
// neither the unpack nor the child's start is held up by it, when {TEMP} lists a folder
// of a name it takes on (a run folder's or a kept one's) other than this process's own
// (looked at first on the calling thread); without a thread there is no sweep this time.
void start_sweep(void);

// That first look, made ahead where the calling thread would wait anyway (the parent's
// main thread waits for the session thread's load of shell32 under Wine; a temporary
// folder of 5,000 entries takes about 3 ms to search there); the next start_sweep takes
// its answer instead of looking again.
void look_for_leftovers(void);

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
