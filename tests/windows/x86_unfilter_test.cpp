// The launcher's reverse of the x86 branch filter as the launcher's compiler builds it:
// the fixture images filtered by the packer's filter come back byte for byte, in the
// extraction's chunks and in chunks of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/x86_unfilter.h"
#include "fixture_paths.h"
#include "packer/x86_filter.h"

namespace {

// first_chunk, then chunks of chunk: each one after what the last call left unfinished.
std::string Unfilter(const std::string& filtered, std::size_t first_chunk, std::size_t chunk) {
  auto state = std::make_unique<x86_unfilter_state>();
  x86_unfilter_begin(state.get(), filtered.size());
  std::vector<unsigned char> buffer(std::max(first_chunk, chunk) + X86_UNFILTER_CARRY_MAX);
  std::string out;
  std::size_t carry = 0;
  std::size_t pos = 0;
  while (pos < filtered.size()) {
    std::size_t n = std::min(pos == 0 ? first_chunk : chunk, filtered.size() - pos);
    std::memcpy(buffer.data() + carry, filtered.data() + pos, n);
    pos += n;
    std::size_t count = carry + n;
    std::size_t done = x86_unfilter_chunk(state.get(), buffer.data(), count);
    EXPECT_LE(count - done, std::size_t(X86_UNFILTER_CARRY_MAX));
    out.append(reinterpret_cast<const char*>(buffer.data()), done);
    carry = count - done;
    std::memmove(buffer.data(), buffer.data() + done, carry);
  }
  EXPECT_EQ(carry, 0u);
  return out;
}

TEST(X86Unfilter, FixtureImagesComeBackInAnyChunks) {
  for (const wchar_t* name : {L"probe.dll", L"probe_helper.dll", L"program.exe", L"console_driver.exe", L"winrun.exe"}) {
    std::string original = testing_support::ReadWholeFile(testing_support::FixturePath(name));
    ASSERT_FALSE(original.empty()) << name;
    std::string filtered = original;
    ASSERT_GT(onefile::FilterX86(filtered), 0u) << name;
    struct Chunks {
      std::size_t first, rest;
    };
    for (Chunks c : {Chunks{32768, 32768}, Chunks{1, 32768}, Chunks{32767, 32768}, Chunks{1, 1}, Chunks{5, 5},
                     Chunks{6, 7}, Chunks{131072, 131072}, Chunks{original.size(), 1}}) {
      EXPECT_TRUE(Unfilter(filtered, c.first, c.rest) == original) << name << ": " << c.first << ", then " << c.rest;
    }
  }
}

}  // namespace
