// The launcher's reverse of the x86 branch filter as the launcher's compiler builds it:
// the fixture images filtered by the packer's filter, in place and split, come back byte
// for byte, in the extraction's chunks and in chunks of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/x86_unfilter.h"
#include "fixture_paths.h"
#include "packer/x86_filter.h"

namespace {

// first_chunk, then chunks of chunk: each one after what the last call left unfinished.
std::string Unfilter(const std::string& filtered, std::size_t first_chunk, std::size_t chunk) {
  auto state = std::make_unique<x86_unfilter_state>();
  x86_unfilter_begin(state.get(), filtered.size(), /* first_form */ false);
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

// The split reverse: first_chunk, then chunks of chunk, output in blocks of out_size.
std::string Unsplit(const std::string& stored, std::size_t size, std::size_t first_chunk, std::size_t chunk,
                    std::size_t out_size) {
  auto state = std::make_unique<x86_unsplit_state>();
  x86_unsplit_begin(state.get(), size);
  std::vector<unsigned char> in(std::max(first_chunk, chunk) + X86_UNSPLIT_CARRY_MAX), out(out_size);
  std::string written;
  std::size_t carry = 0, pos = 0;
  while (pos < stored.size()) {
    std::size_t n = std::min(pos == 0 ? first_chunk : chunk, stored.size() - pos);
    std::memcpy(in.data() + carry, stored.data() + pos, n);
    pos += n;
    std::size_t count = carry + n, at = 0;
    for (;;) {
      std::size_t consumed = 0, produced = 0;
      if (x86_unsplit_step(state.get(), in.data() + at, count - at, &consumed, out.data(), out.size(), &produced) !=
          X86_UNSPLIT_FINE) {
        ADD_FAILURE() << "damage found at stored offset " << pos;
        x86_unsplit_end(state.get());
        return {};
      }
      written.append(reinterpret_cast<const char*>(out.data()), produced);
      at += consumed;
      if (consumed == 0 && produced == 0) break;
    }
    carry = count - at;
    EXPECT_LE(carry, std::size_t(X86_UNSPLIT_CARRY_MAX));
    std::memmove(in.data(), in.data() + at, carry);
  }
  EXPECT_TRUE(x86_unsplit_complete(state.get()));
  x86_unsplit_end(state.get());
  return written;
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
    std::optional<std::string> split = onefile::SplitX86(original);
    ASSERT_TRUE(split) << name;
    for (Chunks c : {Chunks{32768, 32768}, Chunks{1, 32768}, Chunks{32767, 32768}, Chunks{1, 1}, Chunks{6, 7},
                     Chunks{split->size(), 1}}) {
      for (std::size_t out_size : {std::size_t(32768), std::size_t(6), std::size_t(4099)}) {
        EXPECT_TRUE(Unsplit(*split, original.size(), c.first, c.rest, out_size) == original)
            << name << " split: " << c.first << ", then " << c.rest << ", out " << out_size;
      }
    }
  }
}

}  // namespace
