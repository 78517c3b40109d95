// The packer's x86 branch filter: makes an x86-64 image's call and jump targets
// absolute before compression (rules in base/x86_code.h). The launcher undoes it
// (base/x86_unfilter.h) while it writes the entry.
#pragma once

#include <cstddef>
#include <string>

namespace onefile {

// Converts, in place, the branches of entry's code ranges; an entry that is no x86-64
// image within its first bytes stays as it is. Returns how many operands it converted
// (0: the entry is unchanged). The length never changes.
std::size_t FilterX86(std::string& entry);

}  // namespace onefile
