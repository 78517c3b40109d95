// The forward x86 branch filter. The whole entry is in memory, so unlike the launcher's
// reverse it needs no carry between chunks; the decisions are the same byte for byte,
// since both read only bytes the other leaves as they are: opcodes, operands that are
// not converted, and the convertibility of operands, which conversion keeps.
#include "packer/x86_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/x86_code.h"
#include "base/x86_unfilter.h"

namespace onefile {

namespace {

std::size_t FilterRange(unsigned char* bytes, const x86_code_range& range) {
  std::size_t converted = 0;
  std::uint64_t i = range.start;
  while (i < range.end) {
    std::uint64_t left = range.end - i;
    unsigned opcode = x86_branch_opcode_length(bytes[i], left >= 2 ? bytes[i + 1] : 0);
    if (opcode == 0 || left < opcode + 4) {
      ++i;
      continue;
    }
    unsigned char* operand = bytes + i + opcode;
    if (!x86_operand_convertible(operand[3])) {
      i += opcode + 4;
      continue;
    }
    std::uint32_t next_rva = range.rva + static_cast<std::uint32_t>(i - range.start) + opcode + 4;
    x86_store_32(operand, x86_operand_to_target(x86_load_32(operand), next_rva));
    i += opcode + 4;
    ++converted;
  }
  return converted;
}

}  // namespace

std::size_t FilterX86(std::string& entry) {
  auto* bytes = reinterpret_cast<unsigned char*>(entry.data());
  std::size_t needed = 0;
  x86_code_ranges ranges{};
  std::size_t prefix = std::min<std::size_t>(entry.size(), X86_HEADER_LIMIT);
  if (x86_find_code_ranges(bytes, prefix, entry.size(), &needed, &ranges) != X86_HEADER_FOUND) {
    return 0;
  }
  std::size_t converted = 0;
  for (std::uint32_t r = 0; r < ranges.count; ++r) converted += FilterRange(bytes, ranges.range[r]);
  return converted;
}

bool HoldsX86Code(std::string_view prefix, std::uint64_t entry_size) {
  std::size_t needed = 0;
  x86_code_ranges ranges{};
  auto* bytes = reinterpret_cast<const unsigned char*>(prefix.data());
  std::size_t available = std::min<std::size_t>(prefix.size(), X86_HEADER_LIMIT);
  return x86_find_code_ranges(bytes, available, entry_size, &needed, &ranges) == X86_HEADER_FOUND && ranges.count > 0;
}

bool X86ReverseRestores(const std::string& filtered, const std::string& original) {
  // The launcher's copy buffer: 32 KiB chunks after what the last call left.
  constexpr std::size_t kChunk = 32768;
  if (filtered.size() != original.size()) return false;
  auto state = std::make_unique<x86_unfilter_state>();
  x86_unfilter_begin(state.get(), filtered.size());
  std::vector<unsigned char> buffer(kChunk + X86_UNFILTER_CARRY_MAX);
  std::size_t carry = 0, in = 0, out = 0;
  while (in < filtered.size()) {
    std::size_t n = std::min(kChunk, filtered.size() - in);
    std::memcpy(buffer.data() + carry, filtered.data() + in, n);
    in += n;
    std::size_t count = carry + n;
    std::size_t done = x86_unfilter_chunk(state.get(), buffer.data(), count);
    if (std::memcmp(buffer.data(), original.data() + out, done) != 0) return false;
    out += done;
    carry = count - done;
    std::memmove(buffer.data(), buffer.data() + done, carry);
  }
  return out == original.size();
}

}  // namespace onefile
