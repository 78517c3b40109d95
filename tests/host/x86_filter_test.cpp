// The x86 branch filter and its streaming reverse: byte-exact round trips on every PE
// image the build makes, on random bytes, on cut-short and forged images, at every chunk
// boundary, and with the reverse confined to the bytes it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/x86_code.h"
#include "base/x86_unfilter.h"
#include "packer/x86_filter.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

// Runs the reverse the way the launcher's extraction does: each chunk is appended to
// what the last call left unfinished, and only final bytes go out. next_chunk gives the
// size of the next chunk from the entry offset reached so far. The buffer is fenced on
// both sides, so a write outside it shows.
std::string Unfilter(const std::string& filtered, const std::function<std::size_t(std::size_t)>& next_chunk) {
  auto state = std::make_unique<x86_unfilter_state>();
  x86_unfilter_begin(state.get(), filtered.size());
  std::string out;
  out.reserve(filtered.size());
  std::vector<unsigned char> fenced;
  std::size_t carry = 0;
  std::size_t pos = 0;
  while (pos < filtered.size()) {
    std::size_t n = std::min(std::max<std::size_t>(next_chunk(pos), 1), filtered.size() - pos);
    std::size_t count = carry + n;
    if (fenced.size() < count + 2 * kGuard) fenced.resize(count + 2 * kGuard);
    unsigned char* bytes = fenced.data() + kGuard;
    std::memcpy(bytes + carry, filtered.data() + pos, n);
    std::memset(fenced.data(), kGuardByte, kGuard);
    std::memset(bytes + count, kGuardByte, kGuard);
    pos += n;
    std::size_t done = x86_unfilter_chunk(state.get(), bytes, count);
    for (std::size_t g = 0; g < kGuard; ++g) {
      if (fenced[g] != kGuardByte || bytes[count + g] != kGuardByte) {
        ADD_FAILURE() << "the reverse wrote outside its chunk at entry offset " << pos;
        return {};
      }
    }
    if (done > count || count - done > X86_UNFILTER_CARRY_MAX) {
      ADD_FAILURE() << "left " << count - done << " of " << count << " bytes unfinished";
      return {};
    }
    out.append(reinterpret_cast<const char*>(bytes), done);
    carry = count - done;
    std::memmove(bytes, bytes + done, carry);
  }
  EXPECT_EQ(carry, 0u) << "bytes left unfinished at the entry's end";
  return out;
}

std::string UnfilterInChunks(const std::string& filtered, std::size_t chunk) {
  return Unfilter(filtered, [chunk](std::size_t) { return chunk; });
}

// Two chunks, split at entry offset at.
std::string UnfilterSplitAt(const std::string& filtered, std::size_t at) {
  return Unfilter(filtered, [at](std::size_t pos) { return pos < at ? at - pos : std::size_t(1) << 40; });
}

const std::size_t kChunkSizes[] = {1, 2, 3, 4, 5, 6, 7, 13, 4093, 32768, 131072, std::size_t(1) << 40};

std::string Filtered(std::string bytes) {
  onefile::FilterX86(bytes);
  return bytes;
}

void ExpectRoundTrip(const std::string& original, const std::string& what) {
  std::string filtered = Filtered(original);
  ASSERT_EQ(filtered.size(), original.size()) << what;
  for (std::size_t chunk : kChunkSizes) {
    ASSERT_TRUE(UnfilterInChunks(filtered, chunk) == original) << what << ", chunks of " << chunk;
  }
}

// ---- a small image of our own: one code section and optional more -------------------

void Put16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

struct Section {
  std::uint32_t rva = 0x1000;
  std::uint32_t raw_offset = 0x400;
  std::uint32_t raw_size = 0;
  std::uint32_t characteristics = 0x60000020;  // code, execute, read
};

constexpr std::size_t kPeOffset = 0x80;
constexpr std::size_t kOptionalSize = 240;
constexpr std::size_t kTableOffset = kPeOffset + 4 + 20 + kOptionalSize;

// Headers for sections (raw data not included): what a forged entry may claim.
std::string Headers(const std::vector<Section>& sections, std::size_t total_size) {
  std::string image(std::max(total_size, kTableOffset + 40 * sections.size()), '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPeOffset);
  std::memcpy(image.data() + kPeOffset, "PE\0\0", 4);
  Put16(image, kPeOffset + 4, 0x8664);
  Put16(image, kPeOffset + 6, static_cast<std::uint32_t>(sections.size()));
  Put16(image, kPeOffset + 20, kOptionalSize);
  Put16(image, kPeOffset + 24, 0x20B);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    std::size_t at = kTableOffset + 40 * i;
    std::memcpy(image.data() + at, ".text\0\0\0", 8);
    Put32(image, at + 8, sections[i].raw_size);
    Put32(image, at + 12, sections[i].rva);
    Put32(image, at + 16, sections[i].raw_size);
    Put32(image, at + 20, sections[i].raw_offset);
    Put32(image, at + 36, sections[i].characteristics);
  }
  return image;
}

// An image whose one code section at file offset 0x400, image address 0x1000, holds code.
std::string ImageWithCode(const std::string& code) {
  Section text;
  text.raw_size = static_cast<std::uint32_t>(code.size());
  std::string image = Headers({text}, 0x400 + code.size());
  image.replace(0x400, code.size(), code);
  return image;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// Random code thick with branch opcodes: every form, operands near and far, cut by the
// section's end.
std::string BranchDenseCode(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string code;
  while (code.size() < size) {
    switch (random() % 6) {
    case 0: code += '\xE8'; break;
    case 1: code += '\xE9'; break;
    case 2: code += '\x0F'; code += static_cast<char>(0x80 + random() % 16); break;
    case 3: code += '\x0F'; break;
    default: code += static_cast<char>(random()); break;
    }
    if (random() % 2) {
      std::uint32_t displacement = random() % 2 ? random() % 0x2000000 - 0x1000000 : random();
      for (int i = 0; i < 4; ++i) code += static_cast<char>(displacement >> (8 * i));
    }
  }
  code.resize(size);
  return code;
}

// Every PE image the build makes for the tests and the examples (the fixtures, the demo,
// the benchmark's programs, the launcher template, onefile-pack.exe), and a few of
// Wine's own DLLs for large real code.
std::vector<fs::path> FixtureImages() {
  fs::path win = ONEFILE_WINDOWS_BUILD_DIR;
  std::vector<fs::path> images = {win / "launcher/onefile-launcher-template.exe", win / "packer/onefile-pack.exe"};
  for (const auto& item : fs::directory_iterator(fs::path(ONEFILE_SOURCE_DIR) / "tests/windows/fixtures")) {
    std::string stem = item.path().stem().string();
    images.push_back(stem.rfind("exe_", 0) == 0 ? win / "tests/windows" / (stem.substr(4) + ".exe")
                                                : win / "tests/windows" / (stem + ".dll"));
  }
  for (const char* folder : {"examples", "bench"}) {
    for (const auto& item : fs::recursive_directory_iterator(win / folder)) {
      auto ext = item.path().extension();
      if (item.is_regular_file() && item.path().string().find("CMakeFiles") == std::string::npos &&
          (ext == ".dll" || ext == ".exe")) {
        images.push_back(item.path());
      }
    }
  }
  std::sort(images.begin(), images.end());
  for (const char* dll : {"kernel32.dll", "user32.dll", "ntdll.dll"}) {
    fs::path system = fs::path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows") / dll;
    if (fs::exists(system)) images.push_back(system);
  }
  return images;
}

std::size_t HeaderEnd(const std::string& image) {
  std::size_t needed = 0;
  x86_code_ranges ranges{};
  std::size_t prefix = std::min<std::size_t>(image.size(), X86_HEADER_LIMIT);
  auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  return x86_find_code_ranges(bytes, prefix, image.size(), &needed, &ranges) == X86_HEADER_FOUND ? needed : 0;
}

// ---- the tests -----------------------------------------------------------------------

TEST(X86Filter, EveryFixtureImageRoundTripsInChunksOfAnySize) {
  auto images = FixtureImages();
  ASSERT_GE(images.size(), 10u) << "the Windows build's images are missing: build both trees first";
  for (const auto& path : images) {
    std::string original = packer_test::ReadFile(path);
    std::string filtered = Filtered(original);
    std::size_t header_end = HeaderEnd(original);
    ASSERT_GT(header_end, 0u) << path << " is an x86-64 image";
    EXPECT_EQ(filtered.compare(0, header_end, original, 0, header_end), 0) << path << ": headers kept";
    // tiny_app.dll calls nothing.
    if (original.size() > 8192) {
      EXPECT_FALSE(filtered == original) << path << ": its calls are converted";
    }
    ExpectRoundTrip(original, path.string());
  }
}

TEST(X86Filter, SplitAtEveryOffsetRoundTrips) {
  // One boundary anywhere: the launcher's chunks fall wherever the entry begins in the
  // archive, so every offset of a branch against a chunk's end must come out the same.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"branch-dense code", ImageWithCode(BranchDenseCode(3000, 7))},
      {"tiny_app.dll", packer_test::ReadFile(fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "tests/windows/tiny_app.dll")},
      {"greeter.dll", packer_test::ReadFile(fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "examples/app/greeter.dll")},
  };
  for (const auto& [what, original] : cases) {
    std::string filtered = Filtered(original);
    for (std::size_t at = 1; at < original.size(); ++at) {
      ASSERT_TRUE(UnfilterSplitAt(filtered, at) == original) << what << ", split at " << at;
    }
  }
}

TEST(X86Filter, LauncherChunksAtEveryOffsetOfTheWindow) {
  // The extraction hands over 32 KiB chunks counted from the entry's start; a stream of
  // 128 KiB windows gives chunks that start anywhere in one. Both round trip, at several
  // phases of each against the code.
  std::string original = packer_test::ReadFile(fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "examples/demo.dll");
  std::string filtered = Filtered(original);
  for (std::size_t phase = 0; phase < 131072; phase += 4099) {
    auto window = [phase](std::size_t pos) { return pos == 0 ? 131072 - phase : std::size_t(131072); };
    ASSERT_TRUE(Unfilter(filtered, window) == original) << "window phase " << phase;
    auto copy = [phase](std::size_t pos) { return pos == 0 ? phase % 32768 + 1 : std::size_t(32768); };
    ASSERT_TRUE(Unfilter(filtered, copy) == original) << "copy phase " << phase;
  }
}

TEST(X86Filter, RandomBytesAndRandomCodeRoundTrip) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::string noise = RandomBytes(70000, seed);
    EXPECT_EQ(Filtered(noise), noise) << "bytes that are no image stay as they are";
    EXPECT_TRUE(UnfilterInChunks(noise, 7) == noise);
    ExpectRoundTrip(ImageWithCode(RandomBytes(70000, seed)), "random code, seed " + std::to_string(seed));
    ExpectRoundTrip(ImageWithCode(BranchDenseCode(70000, seed)), "branch-dense code, seed " + std::to_string(seed));
  }
}

TEST(X86Filter, CutShortImagesRoundTrip) {
  // A cut-short image claims code past its end; each side converts only what is there.
  std::vector<std::string> images = {
      ImageWithCode(BranchDenseCode(5000, 3)),
      packer_test::ReadFile(fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "tests/windows/tiny_app.dll"),
      packer_test::ReadFile(fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "examples/app/greeter.dll"),
  };
  for (const auto& image : images) {
    std::size_t header_end = HeaderEnd(image);
    std::vector<std::size_t> lengths = {0, 1, 2, 63, 64, 65, 0x3C + 4, header_end - 1, header_end, header_end + 1,
                                        0x400, 0x401, 0x405, 0x406, image.size() / 2, image.size() - 1};
    for (std::size_t length : lengths) {
      if (length > image.size()) continue;
      ExpectRoundTrip(image.substr(0, length), "cut to " + std::to_string(length));
    }
  }
}

TEST(X86Filter, ForgedHeadersStayInsideTheEntry) {
  // What a forged entry may claim, run through both sides, and through the reverse as
  // it is (what a forged payload hands the launcher): every outcome is a round trip, and
  // the fenced chunks show no write outside.
  std::string code = BranchDenseCode(6000, 11);
  auto with_code = [&](std::vector<Section> sections) {
    std::string image = Headers(sections, 0x400 + code.size());
    image.replace(0x400, code.size(), code);
    return image;
  };
  std::vector<std::pair<std::string, std::string>> cases;
  Section text;
  text.raw_size = static_cast<std::uint32_t>(code.size());
  Section beyond = text;
  beyond.raw_offset = 0xFFFFFF00;
  beyond.raw_size = 0xFFFFFFFF;
  cases.push_back({"a section far past the entry", with_code({beyond})});
  Section huge = text;
  huge.raw_size = 0xFFFFFFFF;
  cases.push_back({"a section larger than the entry", with_code({huge})});
  Section over_headers = text;
  over_headers.raw_offset = 0;
  cases.push_back({"a section over the headers", with_code({over_headers})});
  Section overlap = text;
  overlap.raw_offset = 0x600;
  overlap.rva = 0x5000;
  cases.push_back({"overlapping sections", with_code({text, overlap, text})});
  Section wrap = text;
  wrap.rva = 0xFFFFFFF0;
  cases.push_back({"an image address that wraps", with_code({wrap})});
  std::vector<Section> many;
  for (std::uint32_t i = 0; i < 40; ++i) {
    Section s = text;
    s.raw_offset = 0x400 + 100 * i;
    s.raw_size = 100;
    s.rva = 0x1000 + 0x1000 * i;
    many.push_back(s);
  }
  cases.push_back({"more code sections than the reverse keeps", with_code(many)});
  std::vector<Section> too_many(100, text);
  cases.push_back({"a section table past the header limit", with_code(too_many)});
  std::string far_pe = with_code({text});
  Put32(far_pe, 0x3C, 0xFFFFFFF0);
  cases.push_back({"a new-header offset past the entry", far_pe});
  std::string big_optional = with_code({text});
  Put16(big_optional, kPeOffset + 20, 0xFFFF);
  cases.push_back({"an optional header past the limit", big_optional});
  std::string sections_ffff = with_code({text});
  Put16(sections_ffff, kPeOffset + 6, 0xFFFF);
  cases.push_back({"65535 sections", sections_ffff});
  for (const auto& [what, image] : cases) {
    ExpectRoundTrip(image, what);
    for (std::size_t chunk : {1, 5, 4096}) {
      EXPECT_EQ(UnfilterInChunks(image, chunk).size(), image.size()) << what;
    }
  }
}

TEST(X86Filter, CallsOfOneFunctionGetTheSameBytes) {
  // The point of the filter: three calls of the function at 0x1100 from different places,
  // and a conditional jump to it, all carry its image address once filtered. What may
  // not be converted stays: a far call, a call cut by the section's end, data sections.
  std::string code(0x200, '\x90');
  auto call = [&](std::size_t at, std::uint8_t opcode, std::uint32_t target) {
    code[at] = static_cast<char>(opcode);
    Put32(code, at + 1, target - (0x1000 + static_cast<std::uint32_t>(at) + 5));
  };
  call(0x10, 0xE8, 0x1100);
  call(0x40, 0xE8, 0x1100);
  call(0x1F0, 0xE9, 0x1100);
  code[0x80] = '\x0F';
  code[0x81] = '\x84';
  Put32(code, 0x82, 0x1100 - (0x1000 + 0x80 + 6));
  call(0xA0, 0xE8, 0x1000 + 0xA5 + 0x2000000);  // 32 MiB away: left as it is
  call(0x1FC, 0xE8, 0x1100);                     // operand runs past the section's end
  std::string image = ImageWithCode(code);
  Section text;
  text.raw_size = 0x200;
  Section data = text;
  data.raw_offset = 0x600;
  data.rva = 0x2000;
  data.characteristics = 0xC0000040;  // initialised data, read, write
  std::string with_data = Headers({text, data}, 0x800);
  with_data.replace(0x400, 0x200, code);
  with_data.replace(0x600, 0x200, code);
  for (const std::string& original : {image, with_data}) {
    std::string filtered = Filtered(original);
    auto operand = [&](std::size_t at) { return x86_load_32(reinterpret_cast<const unsigned char*>(filtered.data()) + 0x400 + at); };
    EXPECT_EQ(operand(0x11), 0x1100u);
    EXPECT_EQ(operand(0x41), 0x1100u);
    EXPECT_EQ(operand(0x1F1), 0x1100u);
    EXPECT_EQ(operand(0x82), 0x1100u);
    EXPECT_EQ(filtered.compare(0x4A0, 5, original, 0x4A0, 5), 0) << "far call kept";
    EXPECT_EQ(filtered.compare(0x5FC, 4, original, 0x5FC, 4), 0) << "cut call kept";
    EXPECT_EQ(filtered.compare(0x600, std::string::npos, original, 0x600, std::string::npos), 0) << "data kept";
    EXPECT_TRUE(UnfilterInChunks(filtered, 3) == original);
  }
}

TEST(X86Filter, ADamagedImagePassesTheReverseUnchanged) {
  // Headers damaged after filtering (or an image of another machine) are no x86-64 image
  // to the reverse: its bytes are written as they came, never converted by a guess.
  std::string original = ImageWithCode(BranchDenseCode(4000, 5));
  std::string filtered = Filtered(original);
  std::vector<std::pair<std::string, std::size_t>> damage = {
      {"MZ", 0}, {"PE signature", kPeOffset}, {"machine", kPeOffset + 4}, {"optional magic", kPeOffset + 24}};
  for (const auto& [what, at] : damage) {
    std::string damaged = filtered;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    for (std::size_t chunk : {1, 6, 32768}) {
      EXPECT_TRUE(UnfilterInChunks(damaged, chunk) == damaged) << what;
    }
  }
}

}  // namespace
