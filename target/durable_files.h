// Files made durable before they are published: cached mode's first start renames a
// whole folder into place, and after a power loss a file there must hold its bytes, not
// only its size (which is all the later starts' check reads).
#pragma once

#include <stdbool.h>
#include <windows.h>

// Flushing threads, and the written files that may wait for them at once.
#define DURABLE_FLUSH_THREADS 16
#define DURABLE_QUEUE_CAPACITY 256

// From now on finish_written_file hands each file to the flushing threads (started here
// on first use) instead of closing it at once. A process without threads of its own to
// spare (CreateThread fails) flushes on the calling thread.
void begin_durable_writes(void);

// The end of one written file: closed at once, or after its contents have reached the
// disk (FlushFileBuffers) once begin_durable_writes was called. The handle belongs to
// this call from now on.
void finish_written_file(HANDLE file);

// Waits until every file handed over is flushed and closed. True when every flush
// succeeded; false with *error set to the system code of the first that failed.
bool end_durable_writes(DWORD *error);
