// The launcher's reverse of the split x86 form on stored bytes that are no split image
// (damaged, or forged to make the reverse write where it must not): each ends as
// damaged, never as an image that counts as whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/x86_unfilter.h"
#include "fixture_paths.h"
#include "packer/x86_filter.h"

namespace {

enum class Outcome { kWhole, kDamaged, kIncomplete };

const char* Name(Outcome outcome) {
  return outcome == Outcome::kWhole ? "whole" : outcome == Outcome::kDamaged ? "damaged" : "incomplete";
}

// All stored bytes at once, output in blocks of 4096.
Outcome Unsplit(const std::string& stored, std::size_t size) {
  auto state = std::make_unique<x86_unsplit_state>();
  x86_unsplit_begin(state.get(), size);
  std::vector<unsigned char> out(4096);
  const auto* in = reinterpret_cast<const unsigned char*>(stored.data());
  std::size_t at = 0;
  Outcome outcome = Outcome::kIncomplete;
  for (;;) {
    std::size_t consumed = 0, produced = 0;
    if (x86_unsplit_step(state.get(), in + at, stored.size() - at, &consumed, out.data(), out.size(), &produced) !=
        X86_UNSPLIT_FINE) {
      outcome = Outcome::kDamaged;
      break;
    }
    at += consumed;
    if (consumed == 0 && produced == 0) {
      outcome = x86_unsplit_complete(state.get()) ? Outcome::kWhole : Outcome::kIncomplete;
      break;
    }
  }
  x86_unsplit_end(state.get());
  return outcome;
}

std::uint32_t Load32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
void Store32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
std::uint16_t Load16(const std::string& bytes, std::size_t at) {
  std::uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

// Where the descriptor of the targets' counts begins: after the headers' section table.
std::size_t DescriptorAt(const std::string& image) {
  std::size_t pe = Load32(image, 0x3c);
  std::size_t coff = pe + 4;
  std::size_t optional = coff + 20;
  return optional + Load16(image, coff + 16) + std::size_t(Load16(image, coff + 2)) * 40;
}

TEST(X86DamagedSplit, StoredBytesThatAreNoSplitImageEndAsDamaged) {
  const std::string image = testing_support::ReadWholeFile(testing_support::FixturePath(L"probe.dll"));
  ASSERT_FALSE(image.empty());
  std::optional<std::string> split = onefile::SplitX86(image);
  ASSERT_TRUE(split);
  ASSERT_EQ(Unsplit(*split, image.size()), Outcome::kWhole) << "the fixture itself";
  const std::size_t descriptor = DescriptorAt(image);
  ASSERT_EQ(split->compare(0, descriptor, image, 0, descriptor), 0) << "the headers come first, as they are";
  std::uint32_t first_count = Load32(*split, descriptor);
  ASSERT_GT(first_count, 0u);
  struct Row {
    const char* label;
    std::function<void(std::string&)> damage;
  };
  const Row kRows[] = {
      {"no image header", [](std::string& s) { s[0] = 'X'; }},
      {"an image of another machine", [&](std::string& s) { s[Load32(image, 0x3c) + 4] ^= 0x01; }},
      {"counts past the bound", [&](std::string& s) { Store32(s, descriptor, 0xFFFFFFFFu); }},
      {"counts past the entry",
       [&](std::string& s) { Store32(s, descriptor, static_cast<std::uint32_t>(image.size() / 4)); }},
      {"no targets for the code", [&](std::string& s) {
         for (int kind = 0; kind < X86_SPLIT_KINDS; kind++) Store32(s, descriptor + 4 * kind, 0);
       }},
      {"one target too few", [&](std::string& s) { Store32(s, descriptor, first_count - 1); }},
      {"one target too many", [&](std::string& s) { Store32(s, descriptor, first_count + 1); }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    std::string stored = *split;
    row.damage(stored);
    Outcome outcome = Unsplit(stored, image.size());
    EXPECT_EQ(outcome, Outcome::kDamaged) << Name(outcome);
  }
}

}  // namespace
