// Files made durable before they are published: cached mode's first start renames a
// whole folder into place, and after a power loss a file there must hold its bytes, not
// only its size (which is all the later starts' check reads).
#pragma once

#include <stdbool.h>
#include <windows.h>

// Flushing threads, and the written files that may wait for them at once.
#define DURABLE_FLUSH_THREADS 16
#define DURABLE_QUEUE_CAPACITY 256

// From now on the written files are made durable, in one of two ways, chosen here:
// - Under Wine on Linux each file is closed at once, and end_durable_writes syncs the
//   folder's file system in one call (syncfs).
// - Elsewhere finish_written_file hands each file to the flushing threads (started here
//   on first use), which flush (FlushFileBuffers) and close it while the unpack goes on.
//   A process without threads of its own to spare (CreateThread fails) flushes on the
//   calling thread.
void begin_durable_writes(void);

// The end of one written file: closed at once, or after its contents have reached the
// disk once begin_durable_writes was called (the way it chose). The handle belongs to
// this call from now on.
void finish_written_file(HANDLE file);

// Waits until every file handed over is closed, and its contents are on the disk: each
// flushed, or the file system that holds folder (where every file was written) synced.
// True when that succeeded; false with *error set to the system code of the first
// failure (a flush's, the sync's). Writes after this are no longer made durable.
bool end_durable_writes(const wchar_t *folder, DWORD *error);

// Waits until every file handed over is closed, with no promise about the disk: for an
// unfinished folder that is about to be deleted (an open file would keep it).
void abandon_durable_writes(void);
