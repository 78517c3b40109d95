// Extraction against the clean-up: the clean-up stops extraction before it deletes, since
// an entry or folder made behind its walk could be a path too long for the shell, or a
// file no deletion would see.
#pragma once

#include <atomic>

// How long a clean-up waits for the entry being written to be finished.
#define ENTRY_FINISH_WAIT_MS 2000

// Set by the first begin_target_cleanup; from then on extraction makes nothing.
extern std::atomic<bool> target_writes_stopped;

// Extraction brackets each entry with these. begin_target_write is false once a
// clean-up has begun: the entry must then be left unwritten.
bool begin_target_write(void);
void end_target_write(void);

// Every clean-up brackets its work with these; clean-ups may overlap. The first sets
// target_writes_stopped, and each waits up to ENTRY_FINISH_WAIT_MS for the entry in
// progress to be finished (so that a write that began before the stop does not make a
// path behind the walk; bounded, since the process may be ended soon after an event).
void begin_target_cleanup(void);
void end_target_cleanup(void);

// Returns once no clean-up is running; extraction that has been stopped waits here
// before it ends the process, which would cut the deletion short.
void wait_for_target_cleanups(void);
