// Cached mode's folders from the spec's root down to the folder it runs from: a chain in
// which nobody but the user, SYSTEM and Administrators can exchange a level, so that
// what was checked is what is loaded.
#pragma once

#include <stdbool.h>
#include <wchar.h>

// Levels of the chain held at most (the root, the folders below it, the folder used).
#define TRUSTED_CHAIN_LEVELS 128

// Checks every level from the spec's root folder (the expansion of its first
// placeholder, never created here) down to the folder that holds final_directory,
// creating missing levels below the root owner-only, and keeps each one open without
// delete sharing until the process ends (on Windows no one can then rename or delete
// it). A level passes when it is a real folder (no link or junction), owned by the
// user, SYSTEM or Administrators, and nobody else may write into it, rename or delete
// it, or change its access (under Wine on Linux: its Unix owner is the process's uid or
// root and no group or other write bit is set). False at the first level that fails,
// also when final_directory does not lie below the root or the levels are too many.
bool hold_trusted_chain(const wchar_t *final_directory);

// Keeps folder, the one the run uses below a held chain, open the same way. False when
// it is no real folder any more.
bool hold_used_folder(const wchar_t *folder);
