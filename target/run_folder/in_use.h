// The run's mark on its own folder: while any process of the run lives, the folder
// counts as in use, and no sweep of another start takes it.
#pragma once

#include "target/run_folder/target_directory.h"

// Opens made's folder (when this process made it) and keeps the handle in made for
// the rest of the process, inheritable: the child, a program main entry and whatever
// they start with inherited handles keep it open as long as they run, whichever of them
// is killed. It is opened for listing without sharing deletion, so the system refuses
// every open for deletion or renaming (ERROR_SHARING_VIOLATION) while it is held: the
// sweep, which opens a folder for deletion before anything else (move_aside_and_delete),
// leaves it alone. Wine's server keeps the same sharing between its processes only; with
// the Wine table (platform.h's mark_in_use) the folder is also held with a shared flock(2) through an inherited fd
// (made->in_use_lock), which a start under another Wine server sees
// (move_aside_and_delete asks for it exclusively). Silent when it cannot be opened: only
// the mark is lost.
void mark_target_directory_in_use(struct made_folder *made);

// Under Wine on Linux: lets the processes started from now on inherit the mark's lock
// (inherited), or no longer; around the child's start only, since the child and what it
// starts must hold it and nothing else this process starts may. Nothing elsewhere.
void inherit_in_use_lock(struct made_folder *made, bool inherited);

// Closes this process's handle (and fd) of the mark, as the own clean-up must before it deletes
// the folder; the handles the run's other processes inherited stay theirs. Safe to call
// from two threads and more than once.
void release_target_directory_mark(struct made_folder *made);
