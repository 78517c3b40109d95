// The link-safe deletion of a folder tree: the run's own folder, cached mode's siblings
// and the sweep's leftovers.
#pragma once

#include <wchar.h>

#include "target/run_folder/target_directory.h"

// Deletion attempts after the first one, and the pause before each.
#define DELETION_RETRIES 20
#define DELETION_RETRY_PAUSE_MS 100

// Records the folder made->path names, which this process has just made, in
// made->identity as the one delete_target_directory may delete, by the platform table's
// remember_made: a handle of it and its file index (Windows form; also wherever the
// Unix side cannot be asked), or under Wine on Linux the folder open on the Unix side,
// not through a link, the current Unix user's, and its device and inode (Wine form).
// Until it is recorded, and when the folder cannot be opened so, no clean-up deletes it.
void remember_made_directory(struct made_folder *made);

// When this process made made's folder (struct made_folder) and the folder at its path
// is still the one recorded: removes every link in its tree as a link (never what it
// points to), deletes entries too long for the shell itself, then deletes the rest
// through the shell, retrying up to DELETION_RETRIES times DELETION_RETRY_PAUSE_MS apart
// while it stays. A link, or an entry that may be one, that cannot be removed keeps the
// tree; any other entry that cannot be deleted stays alone. Safe to call from two
// threads at once. Reports nothing and never ends the process.
// Windows form: the path is opened without sharing deletion (so nobody moves it during
// the clean-up) and must give the recorded file index; the tree is deleted as above and
// the folder itself through a second handle, checked again. Wine form (a Unix rename
// ignores Windows sharing): the recorded Unix folder is emptied relative to itself,
// wherever it is now, never following a link (a file held open without sharing
// deletion stays, as on Windows); the name is removed only while it still gives the
// recorded inode. A folder at the path that is not the one made is left alone, and so
// is the made one while a process of the run holds it without sharing deletion (its
// in-use mark).
void delete_target_directory(struct made_folder *made);

// The same link-safe deletion for folder, any absolute folder path of at most 4095
// units, with retries attempts after the first while it still exists.
void delete_directory_tree(const wchar_t *folder, int retries);

// The prefix that lifts MAX_PATH for path: "\\?\" before a drive path, "\\?\UNC\" in
// place of a share path's leading "\\"; "" for any other form, taken as it is. *rest is
// set to the part of path that follows the prefix.
const wchar_t *long_path_prefix(const wchar_t *path, const wchar_t **rest);
