// Buffer capacities shared by every folder, in UTF-16 units, terminator included.
#pragma once

#include <wchar.h>

#include "base/payload_format.h"

// WIDE_PATH_CAPACITY (one NUL-terminated path) and ENTRY_NAME_CAPACITY come from the
// payload format, since the packer checks names against the same limits.

// The own-executable caches take one unit more than a wide path buffer.
#define OWN_PATH_CAPACITY 4097
