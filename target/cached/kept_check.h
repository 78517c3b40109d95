// Inside target/cached/ only: what the repair of a kept folder shares with its check.
#pragma once

#include <stdbool.h>
#include <wchar.h>

#include "base/capacities.h"
#include "base/image_descriptor.h"

// "\\?\", a wide path and an entry below it, so the check walks paths of any length.
#define CHECK_PATH_CAPACITY (2 * WIDE_PATH_CAPACITY)

// The check table's entry for the name relative to the kept folder, or NULL.
const struct image_check_entry *checked_entry_named(const wchar_t *name);

// The check of cached_directory_usable that stops only at what makes the folder
// another's (its owner, its access, a link anywhere in it), not at missing or resized
// entries: whether what the application added there may be carried over.
bool kept_folder_is_users_alone(const wchar_t *directory);
