// onefile-pack list: what a launcher .exe or a stored payload file holds.
#pragma once

#include <string>

namespace onefile {

// Prints the entries of the payload in the file at path (UTF-8), one "SIZE  NAME" line
// each and a total line, on standard output, decoding the whole payload; for a launcher
// also its form, target directory, mode and sweep setting on standard error. Returns 0;
// InputError naming the file when it is neither a payload nor a launcher, or damaged.
int ListFile(const std::string& path);

}  // namespace onefile
