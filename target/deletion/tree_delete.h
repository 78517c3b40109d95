// The link-safe deletion of a folder tree: the run's own folder, cached mode's siblings
// and the sweep's leftovers.
#pragma once

#include <wchar.h>

#include "target/run_folder/target_directory.h"

// Deletion attempts after the first one, and the pause before each.
#define DELETION_RETRIES 20
#define DELETION_RETRY_PAUSE_MS 100

// When this process made made's folder (struct made_folder): removes every link in its tree as a
// link (never what it points to), deletes entries too long for the shell itself, then
// deletes the rest through the shell, retrying up to DELETION_RETRIES times
// DELETION_RETRY_PAUSE_MS apart while it still exists. A link, or an entry that may be
// one, that cannot be removed keeps the tree; any other entry that cannot be deleted
// stays alone. Safe to call from two threads at once. Reports nothing and never ends
// the process.
void delete_target_directory(struct made_folder *made);

// The same link-safe deletion for folder, any absolute folder path of at most 4095
// units, with retries attempts after the first while it still exists.
void delete_directory_tree(const wchar_t *folder, int retries);

// The prefix that lifts MAX_PATH for path: "\\?\" before a drive path, "\\?\UNC\" in
// place of a share path's leading "\\"; "" for any other form, taken as it is. *rest is
// set to the part of path that follows the prefix.
const wchar_t *long_path_prefix(const wchar_t *path, const wchar_t **rest);
