// The split layout's reverse as the launcher runs it, on any stored bytes: in chunks
// and output blocks whose sizes the input picks, each in a buffer of its own exact size
// (so the sanitizer sees a byte read or written outside it), never leaving more than its
// carry unread, never writing more than the entry's size, and ending as damage or with
// the whole entry. And the round trip: the packer's split, then the reverse, gives the
// input back byte for byte.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/x86_unfilter.h"
#include "fuzz/finding.h"
#include "packer/x86_filter.h"

namespace {

// The reverse over stored (an entry of entry_size bytes) in chunks cycled from sizes (1
// to 256 bytes each; an empty list: one chunk), output blocks of out_size bytes.
// Nothing when it finds damage.
std::optional<std::string> Unsplit(const std::string& stored, uint64_t entry_size, const std::vector<size_t>& sizes,
                                   size_t out_size) {
  auto state = std::make_unique<x86_unsplit_state>();
  x86_unsplit_begin(state.get(), entry_size);
  std::string out, carry;
  size_t pos = 0;
  bool damaged = false;
  for (size_t k = 0; pos < stored.size() && !damaged; ++k) {
    size_t n = sizes.empty() ? stored.size() : sizes[k % sizes.size()];
    if (n > stored.size() - pos) n = stored.size() - pos;
    size_t count = carry.size() + n;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[count]);
    memcpy(chunk.get(), carry.data(), carry.size());
    memcpy(chunk.get() + carry.size(), stored.data() + pos, n);
    pos += n;
    size_t at = 0;
    for (;;) {
      std::unique_ptr<unsigned char[]> block(new unsigned char[out_size]);
      size_t consumed = 0, produced = 0;
      if (x86_unsplit_step(state.get(), chunk.get() + at, count - at, &consumed, block.get(), out_size, &produced) !=
          X86_UNSPLIT_FINE) {
        damaged = true;
        break;
      }
      if (consumed > count - at || produced > out_size) fuzz::Found("the split reverse counted past its buffers");
      out.append(reinterpret_cast<const char*>(block.get()), produced);
      if (out.size() > entry_size) fuzz::Found("the split reverse wrote more than the entry's size");
      at += consumed;
      if (consumed == 0 && produced == 0) break;
    }
    if (damaged) break;
    if (count - at > X86_UNSPLIT_CARRY_MAX) fuzz::Found("the split reverse left more than its carry unread");
    carry.assign(reinterpret_cast<const char*>(chunk.get()) + at, count - at);
  }
  bool complete = !damaged && x86_unsplit_complete(state.get());
  x86_unsplit_end(state.get());
  if (!complete) return std::nullopt;
  if (out.size() != entry_size) fuzz::Found("the split reverse ended complete with another length");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte: how many chunk sizes follow (bits 0-2) and the output block (bits
  // 3-7: 6 bytes and up); then the sizes; the rest is the entry.
  size_t at = 0;
  std::vector<size_t> sizes;
  size_t out_size = X86_UNSPLIT_OUTPUT_MIN;
  if (size > 0) {
    size_t count = data[at] & 7;
    out_size += size_t(data[at] >> 3) * 97;
    ++at;
    for (size_t i = 0; i < count && at < size; ++i) sizes.push_back(size_t(data[at++]) + 1);
  }
  std::string entry(reinterpret_cast<const char*>(data) + at, size - at);
  if (entry.size() >= X86_SPLIT_DESCRIPTOR_SIZE) {
    Unsplit(entry, entry.size() - X86_SPLIT_DESCRIPTOR_SIZE, sizes, out_size);
  }
  std::optional<std::string> split = onefile::SplitX86(entry);
  if (split) {
    std::optional<std::string> back = Unsplit(*split, entry.size(), sizes, out_size);
    if (!back || *back != entry) fuzz::Found("the split reverse does not restore what the packer's split made");
  }
  return 0;
}
