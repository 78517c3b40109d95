// Cached mode's folders from the file system's root down to the folder it runs from: a
// chain that passes the folder trust rule (target/folder_trust.h), so that what was
// checked is what is loaded.
#pragma once

#include <stdbool.h>
#include <wchar.h>

// Checks every level from the file system's root down to the folder that holds
// final_directory by the folder trust rule, making missing levels owner-only, and keeps
// them held until the process ends (on Windows open without delete sharing, so no one can
// rename or delete them; under Wine the rule alone keeps them as they were checked).
// False at the first level that fails, nothing made in or below it.
bool hold_trusted_chain(const wchar_t *final_directory);

// Checks folder, the one the run uses directly below the held chain, as one more level
// of the user's that nobody else can change, and holds it the same way. False when it is
// not (or no chain is held).
bool hold_used_folder(const wchar_t *folder);
