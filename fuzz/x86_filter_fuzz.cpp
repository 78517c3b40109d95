// The x86 branch filter's reverse as the launcher runs it, on any entry: in chunks whose
// sizes the input picks, each in a buffer of its own exact size (so the sanitizer sees a
// byte read or written outside it), never leaving more than its carry unfinished, never
// changing the length. And the round trip: the packer's filter, then the reverse, gives
// the input back byte for byte.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/x86_unfilter.h"
#include "fuzz/finding.h"
#include "packer/x86_filter.h"

namespace {

// The reverse over entry in chunks of the sizes cycled from sizes (1 to 256 bytes each;
// an empty list: one chunk).
std::string Unfilter(const std::string& entry, const std::vector<size_t>& sizes) {
  auto state = std::make_unique<x86_unfilter_state>();
  x86_unfilter_begin(state.get(), entry.size(), /* first_form */ false);
  std::string out, carry;
  size_t pos = 0;
  for (size_t k = 0; pos < entry.size(); ++k) {
    size_t n = sizes.empty() ? entry.size() : sizes[k % sizes.size()];
    if (n > entry.size() - pos) n = entry.size() - pos;
    size_t count = carry.size() + n;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[count]);
    memcpy(chunk.get(), carry.data(), carry.size());
    memcpy(chunk.get() + carry.size(), entry.data() + pos, n);
    pos += n;
    size_t done = x86_unfilter_chunk(state.get(), chunk.get(), count);
    if (done > count || count - done > X86_UNFILTER_CARRY_MAX) fuzz::Found("the reverse left more than its carry");
    out.append(reinterpret_cast<const char*>(chunk.get()), done);
    carry.assign(reinterpret_cast<const char*>(chunk.get()) + done, count - done);
  }
  if (!carry.empty()) fuzz::Found("bytes left unfinished at the entry's end");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte says how many chunk sizes follow (0 to 7); then the sizes; the rest
  // is the entry.
  size_t at = 0;
  std::vector<size_t> sizes;
  if (size > 0) {
    size_t count = data[at++] & 7;
    for (size_t i = 0; i < count && at < size; ++i) sizes.push_back(size_t(data[at++]) + 1);
  }
  std::string entry(reinterpret_cast<const char*>(data) + at, size - at);
  if (Unfilter(entry, sizes).size() != entry.size()) fuzz::Found("the reverse changed the entry's length");
  std::string filtered = entry;
  onefile::FilterX86(filtered);
  if (Unfilter(filtered, sizes) != entry) fuzz::Found("the reverse does not restore what the filter made");
  return 0;
}
