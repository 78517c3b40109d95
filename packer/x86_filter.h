// The packer's x86 branch filter: makes an x86-64 image's call and jump targets
// absolute before compression (rules and layouts in base/x86_code.h). The launcher
// undoes it (base/x86_unfilter.h) while it writes the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace onefile {

// Converts, in place, the branches of entry's code ranges; an entry that is no x86-64
// image within its first bytes stays as it is. Returns how many operands it converted
// (0: the entry is unchanged). The length never changes. first_form: with the first
// form's operand width in every image (what a "QFX" payload holds), for tests.
std::size_t FilterX86(std::string& entry, bool first_form = false);

// The split layout of entry: headers, descriptor, targets, the code without operands.
// Nothing when entry is no x86-64 image with code, or when its targets would pass
// X86_SPLIT_TARGETS_LIMIT (the launcher's bound): the entry is then kept in place.
std::optional<std::string> SplitX86(const std::string& entry);

// Whether an entry of entry_size bytes beginning with prefix (its first bytes, up to
// X86_HEADER_LIMIT of them) is an x86-64 image with code the filter would convert: the
// one kind of entry worth reading whole.
bool HoldsX86Code(std::string_view prefix, std::uint64_t entry_size);

// Whether the launcher's reverse, fed in its extraction's chunks, turns filtered (in
// place) or stored (split) back into original: the packer's check before it ships a
// filtered entry.
bool X86ReverseRestores(const std::string& filtered, const std::string& original);
bool X86SplitRestores(const std::string& stored, const std::string& original);

}  // namespace onefile
