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

// The launcher's copy buffer: 32 KiB chunks after what the last call left.
constexpr std::size_t kLauncherChunk = 32768;

bool FindRanges(const std::string& entry, x86_code_ranges& ranges, std::size_t& header_end) {
  auto* bytes = reinterpret_cast<const unsigned char*>(entry.data());
  std::size_t prefix = std::min<std::size_t>(entry.size(), X86_HEADER_LIMIT);
  return x86_find_code_ranges(bytes, prefix, entry.size(), &header_end, &ranges) == X86_HEADER_FOUND;
}

// Calls branch(offset, opcode length) for every branch of the range, in order, and
// returns the offset after the range. The one walk both layouts take: a branch's
// operand bytes are never looked at for the next decision.
template <typename Branch>
void WalkRange(const unsigned char* bytes, const x86_code_range& range, Branch&& branch) {
  std::uint64_t i = range.start;
  while (i < range.end) {
    std::uint64_t left = range.end - i;
    unsigned opcode = x86_branch_opcode_length(bytes[i], left >= 2 ? bytes[i + 1] : 0);
    if (opcode == 0 || left < opcode + 4) {
      ++i;
      continue;
    }
    branch(i, opcode);
    i += opcode + 4;
  }
}

std::uint32_t NextRva(const x86_code_range& range, std::uint64_t at, unsigned opcode) {
  return range.rva + static_cast<std::uint32_t>(at - range.start) + opcode + 4;
}

}  // namespace

std::size_t FilterX86(std::string& entry, bool first_form) {
  x86_code_ranges ranges{};
  std::size_t header_end = 0;
  if (!FindRanges(entry, ranges, header_end)) return 0;
  unsigned bits = first_form ? X86_FIRST_FORM_OPERAND_BITS : ranges.operand_bits;
  auto* bytes = reinterpret_cast<unsigned char*>(entry.data());
  std::size_t converted = 0;
  for (std::uint32_t r = 0; r < ranges.count; ++r) {
    const x86_code_range& range = ranges.range[r];
    WalkRange(bytes, range, [&](std::uint64_t at, unsigned opcode) {
      unsigned char* operand = bytes + at + opcode;
      std::uint32_t value = x86_load_32(operand);
      if (!x86_operand_convertible(value, bits)) return;
      x86_store_32(operand, x86_operand_to_target(value, NextRva(range, at, opcode), bits));
      ++converted;
    });
  }
  return converted;
}

std::optional<std::string> SplitX86(const std::string& entry) {
  x86_code_ranges ranges{};
  std::size_t header_end = 0;
  if (!FindRanges(entry, ranges, header_end) || ranges.count == 0) return std::nullopt;
  const unsigned bits = ranges.operand_bits;
  auto* bytes = reinterpret_cast<const unsigned char*>(entry.data());
  std::string targets[X86_SPLIT_KINDS];
  std::string code;
  code.reserve(entry.size());
  std::uint64_t copied = header_end;
  for (std::uint32_t r = 0; r < ranges.count; ++r) {
    const x86_code_range& range = ranges.range[r];
    WalkRange(bytes, range, [&](std::uint64_t at, unsigned opcode) {
      code.append(entry, copied, at + opcode - copied);
      copied = at + opcode + 4;
      std::uint32_t value = x86_load_32(bytes + at + opcode);
      // One that is no operand-width number stays as it is, which the reverse tells by
      // the same test.
      if (x86_operand_convertible(value, bits)) value = x86_operand_to_target(value, NextRva(range, at, opcode), bits);
      unsigned char stored[4];
      x86_store_32_big(stored, value);
      targets[x86_branch_kind(bytes[at])].append(reinterpret_cast<const char*>(stored), 4);
    });
  }
  code.append(entry, copied, std::string::npos);
  std::size_t total = targets[0].size() + targets[1].size() + targets[2].size();
  if (total > X86_SPLIT_TARGETS_LIMIT) return std::nullopt;
  std::string out = entry.substr(0, header_end);
  for (const std::string& kind : targets) {
    unsigned char count[4];
    x86_store_32(count, static_cast<std::uint32_t>(kind.size() / 4));
    out.append(reinterpret_cast<const char*>(count), 4);
  }
  for (const std::string& kind : targets) out += kind;
  out += code;
  return out;
}

bool HoldsX86Code(std::string_view prefix, std::uint64_t entry_size) {
  std::size_t needed = 0;
  x86_code_ranges ranges{};
  auto* bytes = reinterpret_cast<const unsigned char*>(prefix.data());
  std::size_t available = std::min<std::size_t>(prefix.size(), X86_HEADER_LIMIT);
  return x86_find_code_ranges(bytes, available, entry_size, &needed, &ranges) == X86_HEADER_FOUND && ranges.count > 0;
}

bool X86ReverseRestores(const std::string& filtered, const std::string& original) {
  if (filtered.size() != original.size()) return false;
  auto state = std::make_unique<x86_unfilter_state>();
  x86_unfilter_begin(state.get(), filtered.size(), /* first_form */ false);
  std::vector<unsigned char> buffer(kLauncherChunk + X86_UNFILTER_CARRY_MAX);
  std::size_t carry = 0, in = 0, out = 0;
  while (in < filtered.size()) {
    std::size_t n = std::min(kLauncherChunk, filtered.size() - in);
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

bool X86SplitRestores(const std::string& stored, const std::string& original) {
  if (stored.size() != x86_split_stored_size(original.size())) return false;
  auto state = std::make_unique<x86_unsplit_state>();
  x86_unsplit_begin(state.get(), original.size());
  std::vector<unsigned char> in(kLauncherChunk + X86_UNSPLIT_CARRY_MAX), out(kLauncherChunk);
  std::size_t carry = 0, read = 0, written = 0;
  bool fine = true;
  while (fine && read < stored.size()) {
    std::size_t n = std::min(kLauncherChunk, stored.size() - read);
    std::memcpy(in.data() + carry, stored.data() + read, n);
    read += n;
    std::size_t count = carry + n, at = 0;
    for (;;) {
      std::size_t consumed = 0, produced = 0;
      if (x86_unsplit_step(state.get(), in.data() + at, count - at, &consumed, out.data(), out.size(), &produced) !=
          X86_UNSPLIT_FINE) {
        fine = false;
        break;
      }
      if (written + produced > original.size() || std::memcmp(out.data(), original.data() + written, produced) != 0) {
        fine = false;
        break;
      }
      written += produced;
      at += consumed;
      if (consumed == 0 && produced == 0) break;
    }
    carry = count - at;
    std::memmove(in.data(), in.data() + at, carry);
  }
  fine = fine && x86_unsplit_complete(state.get()) && written == original.size();
  x86_unsplit_end(state.get());
  return fine;
}

}  // namespace onefile
