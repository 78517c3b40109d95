// The checks of a build's entries before anything is written: each file readable, each
// name one the launcher can write, no name twice, and a main entry it can run.
#pragma once

#include <vector>

#include "packer/main_entry.h"
#include "packer/payload_writer.h"

namespace onefile {

// Checks entries (in archive order, the main entry first): InputError at the first
// problem, naming its file; a warning on standard error for a name that may not fit the
// launcher's path below a typical temporary folder. Returns what the main entry is.
MainKind CheckEntries(const std::vector<Entry>& entries);

}  // namespace onefile
