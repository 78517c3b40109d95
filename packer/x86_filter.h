// The packer's x86 branch filter: makes an x86-64 image's call and jump targets
// absolute before compression (rules in base/x86_code.h). The launcher undoes it
// (base/x86_unfilter.h) while it writes the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace onefile {

// Converts, in place, the branches of entry's code ranges; an entry that is no x86-64
// image within its first bytes stays as it is. Returns how many operands it converted
// (0: the entry is unchanged). The length never changes.
std::size_t FilterX86(std::string& entry);

// Whether an entry of entry_size bytes beginning with prefix (its first bytes, up to
// X86_HEADER_LIMIT of them) is an x86-64 image with code the filter would convert: the
// one kind of entry worth reading whole.
bool HoldsX86Code(std::string_view prefix, std::uint64_t entry_size);

// Whether the launcher's reverse, fed in its extraction's chunks, turns filtered back
// into original: the packer's check before it ships a filtered entry.
bool X86ReverseRestores(const std::string& filtered, const std::string& original);

}  // namespace onefile
