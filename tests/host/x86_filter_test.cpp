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
#include <optional>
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

// Runs the in-place reverse the way the launcher's extraction does: each chunk is
// appended to what the last call left unfinished, and only final bytes go out.
// next_chunk gives the size of the next chunk from the entry offset reached so far. The
// buffer is fenced on both sides, so a write outside it shows.
std::string Unfilter(const std::string& filtered, const std::function<std::size_t(std::size_t)>& next_chunk,
                     bool first_form = false) {
  auto state = std::make_unique<x86_unfilter_state>();
  x86_unfilter_begin(state.get(), filtered.size(), first_form);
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

// The split reverse over stored, as the launcher's extraction runs it: chunks from
// next_chunk after what the last step left unread, output in blocks of out_capacity.
// Both buffers are fenced. Nothing when the reverse finds damage or does not end
// complete.
std::optional<std::string> Unsplit(const std::string& stored, std::uint64_t entry_size,
                                   const std::function<std::size_t(std::size_t)>& next_chunk,
                                   std::size_t out_capacity = 32768) {
  auto state = std::make_unique<x86_unsplit_state>();
  x86_unsplit_begin(state.get(), entry_size);
  struct Ender {
    x86_unsplit_state* state;
    ~Ender() { x86_unsplit_end(state); }
  } ender{state.get()};
  std::string out;
  std::vector<unsigned char> in_fenced, out_fenced(out_capacity + 2 * kGuard);
  std::size_t carry = 0, pos = 0;
  unsigned char* out_bytes = out_fenced.data() + kGuard;
  auto fences_hold = [&](const std::vector<unsigned char>& fenced, const unsigned char* bytes, std::size_t count) {
    for (std::size_t g = 0; g < kGuard; ++g) {
      if (fenced[g] != kGuardByte || bytes[count + g] != kGuardByte) return false;
    }
    return true;
  };
  while (pos < stored.size()) {
    std::size_t n = std::min(std::max<std::size_t>(next_chunk(pos), 1), stored.size() - pos);
    std::size_t count = carry + n;
    if (in_fenced.size() < count + 2 * kGuard) in_fenced.resize(count + 2 * kGuard);
    unsigned char* in_bytes = in_fenced.data() + kGuard;
    std::memcpy(in_bytes + carry, stored.data() + pos, n);
    std::memset(in_fenced.data(), kGuardByte, kGuard);
    std::memset(in_bytes + count, kGuardByte, kGuard);
    pos += n;
    std::size_t at = 0;
    for (;;) {
      std::memset(out_fenced.data(), kGuardByte, kGuard);
      std::memset(out_bytes + out_capacity, kGuardByte, kGuard);
      std::size_t consumed = 0, produced = 0;
      auto result = x86_unsplit_step(state.get(), in_bytes + at, count - at, &consumed, out_bytes, out_capacity, &produced);
      if (!fences_hold(in_fenced, in_bytes, count) || !fences_hold(out_fenced, out_bytes, out_capacity)) {
        ADD_FAILURE() << "the split reverse wrote outside its buffers at stored offset " << pos;
        return std::nullopt;
      }
      if (result != X86_UNSPLIT_FINE) return std::nullopt;
      if (consumed > count - at || produced > out_capacity) {
        ADD_FAILURE() << "counts past the buffers";
        return std::nullopt;
      }
      out.append(reinterpret_cast<const char*>(out_bytes), produced);
      at += consumed;
      if (consumed == 0 && produced == 0) break;
    }
    carry = count - at;
    if (carry > X86_UNSPLIT_CARRY_MAX) {
      ADD_FAILURE() << "left " << carry << " bytes unread";
      return std::nullopt;
    }
    std::memmove(in_bytes, in_bytes + at, carry);
  }
  if (!x86_unsplit_complete(state.get())) return std::nullopt;
  return out;
}

// The three stored forms of an image.
enum class Layout { kFirstForm, kInPlace, kSplit };
const Layout kLayouts[] = {Layout::kFirstForm, Layout::kInPlace, Layout::kSplit};
const char* Named(Layout layout) {
  return layout == Layout::kFirstForm ? "first form" : layout == Layout::kInPlace ? "in place" : "split";
}

// The image as the packer stores it in layout; nothing for a split of what has no code.
std::optional<std::string> Store(std::string bytes, Layout layout) {
  if (layout == Layout::kSplit) return onefile::SplitX86(bytes);
  onefile::FilterX86(bytes, layout == Layout::kFirstForm);
  return bytes;
}

std::string Restore(const std::string& stored, Layout layout, std::size_t size,
                    const std::function<std::size_t(std::size_t)>& next_chunk) {
  if (layout != Layout::kSplit) return Unfilter(stored, next_chunk, layout == Layout::kFirstForm);
  auto out = Unsplit(stored, size, next_chunk);
  EXPECT_TRUE(out.has_value()) << "the split reverse found damage in the packer's own split";
  return out.value_or(std::string());
}

std::string UnfilterInChunks(const std::string& filtered, std::size_t chunk) {
  return Unfilter(filtered, [chunk](std::size_t) { return chunk; });
}

// Two chunks, split at entry offset at.
std::function<std::size_t(std::size_t)> SplitAt(std::size_t at) {
  return [at](std::size_t pos) { return pos < at ? at - pos : std::size_t(1) << 40; };
}

const std::size_t kChunkSizes[] = {1, 2, 3, 4, 5, 6, 7, 13, 4093, 32768, 131072, std::size_t(1) << 40};

std::string Filtered(std::string bytes) {
  onefile::FilterX86(bytes);
  return bytes;
}

void ExpectRoundTrip(const std::string& original, const std::string& what) {
  for (Layout layout : kLayouts) {
    auto stored = Store(original, layout);
    if (!stored) continue;
    ASSERT_EQ(stored->size(), layout == Layout::kSplit ? x86_split_stored_size(original.size()) : original.size())
        << what;
    for (std::size_t chunk : kChunkSizes) {
      ASSERT_TRUE(Restore(*stored, layout, original.size(), [chunk](std::size_t) { return chunk; }) == original)
          << what << ", " << Named(layout) << ", chunks of " << chunk;
    }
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
    std::size_t header_end = HeaderEnd(original);
    ASSERT_GT(header_end, 0u) << path << " is an x86-64 image";
    for (Layout layout : kLayouts) {
      auto stored = Store(original, layout);
      ASSERT_TRUE(stored) << path << ": " << Named(layout);
      EXPECT_EQ(stored->compare(0, header_end, original, 0, header_end), 0) << path << ": headers kept";
      // tiny_app.dll calls nothing.
      if (original.size() > 8192) {
        EXPECT_FALSE(stored->compare(0, original.size(), original) == 0) << path << ": its calls are converted";
      }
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
    for (Layout layout : kLayouts) {
      std::string stored = Store(original, layout).value();
      for (std::size_t at = 1; at < stored.size(); ++at) {
        ASSERT_TRUE(Restore(stored, layout, original.size(), SplitAt(at)) == original)
            << what << ", " << Named(layout) << ", split at " << at;
      }
    }
  }
}

TEST(X86Filter, LauncherChunksAtEveryOffsetOfTheWindow) {
  // The extraction hands over 32 KiB chunks counted from the entry's start; a stream of
  // 128 KiB windows gives chunks that start anywhere in one. Both round trip, at several
  // phases of each against the code.
  std::string original = packer_test::ReadFile(fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "examples/demo.dll");
  for (Layout layout : kLayouts) {
    std::string stored = Store(original, layout).value();
    for (std::size_t phase = 0; phase < 131072; phase += 4099) {
      auto window = [phase](std::size_t pos) { return pos == 0 ? 131072 - phase : std::size_t(131072); };
      ASSERT_TRUE(Restore(stored, layout, original.size(), window) == original) << Named(layout) << ", window phase " << phase;
      auto copy = [phase](std::size_t pos) { return pos == 0 ? phase % 32768 + 1 : std::size_t(32768); };
      ASSERT_TRUE(Restore(stored, layout, original.size(), copy) == original) << Named(layout) << ", copy phase " << phase;
    }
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
      // The image's bytes taken for a split entry: damage, or bytes within its size.
      auto as_split = Unsplit(image + std::string(X86_SPLIT_DESCRIPTOR_SIZE, '\0'), image.size(),
                              [chunk](std::size_t) { return chunk; }, 7);
      if (as_split) {
        EXPECT_EQ(as_split->size(), image.size()) << what;
      }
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
    for (bool first_form : {false, true}) {
    std::string filtered = original;
    onefile::FilterX86(filtered, first_form);
    auto operand = [&](std::size_t at) { return x86_load_32(reinterpret_cast<const unsigned char*>(filtered.data()) + 0x400 + at); };
    EXPECT_EQ(operand(0x11), 0x1100u);
    EXPECT_EQ(operand(0x41), 0x1100u);
    EXPECT_EQ(operand(0x1F1), 0x1100u);
    EXPECT_EQ(operand(0x82), 0x1100u);
    EXPECT_EQ(filtered.compare(0x4A0, 5, original, 0x4A0, 5), 0) << "far call kept";
    EXPECT_EQ(filtered.compare(0x5FC, 4, original, 0x5FC, 4), 0) << "cut call kept";
    EXPECT_EQ(filtered.compare(0x600, std::string::npos, original, 0x600, std::string::npos), 0) << "data kept";
    EXPECT_TRUE(Unfilter(filtered, [](std::size_t) { return 3; }, first_form) == original);
    }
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

TEST(X86Filter, OperandsWidenWithTheImage) {
  // A call 32 MiB away converts once SizeOfImage says the image is that large: the range
  // grows with the image, and the first form keeps +-16 MiB whatever the image says.
  std::string code(0x40, '\x90');
  code[0x10] = '\xE8';
  Put32(code, 0x11, 0x2000000);
  struct Case {
    std::uint32_t size_of_image;
    bool first_form;
    unsigned bits;
    bool converted;
  };
  const Case cases[] = {
      {0, false, 25, false},          {0x1000000, false, 25, false}, {0x1000001, false, 26, false},
      {0x2000001, false, 27, true},   {0x6400000, false, 28, true},  {0xFFFFFFFF, false, 32, true},
      {0x6400000, true, 25, false},
  };
  for (const Case& c : cases) {
    std::string image = ImageWithCode(code);
    Put32(image, kPeOffset + 24 + 56, c.size_of_image);
    x86_code_ranges ranges{};
    std::size_t needed = 0;
    ASSERT_EQ(x86_find_code_ranges(reinterpret_cast<const unsigned char*>(image.data()), image.size(), image.size(),
                                   &needed, &ranges),
              X86_HEADER_FOUND);
    if (!c.first_form) {
      EXPECT_EQ(ranges.operand_bits, c.bits) << c.size_of_image;
    }
    std::string filtered = image;
    onefile::FilterX86(filtered, c.first_form);
    EXPECT_EQ(filtered.compare(0x411, 4, image, 0x411, 4) != 0, c.converted) << c.size_of_image;
    EXPECT_TRUE(Unfilter(filtered, [](std::size_t) { return 5; }, c.first_form) == image) << c.size_of_image;
    auto split = onefile::SplitX86(image);
    ASSERT_TRUE(split);
    EXPECT_TRUE(Unsplit(*split, image.size(), [](std::size_t) { return 5; }, 6) == image) << c.size_of_image;
  }
}

TEST(X86Filter, SplitTakesTheOperandsOutByKind) {
  // Calls, jumps and RIP-relative operands each go to their own run of targets, in the
  // order of the code, big-endian; the code keeps only the opcodes.
  std::string code(0x40, '\x90');
  auto branch = [&](std::size_t at, std::string opcode, std::uint32_t target) {
    code.replace(at, opcode.size(), opcode);
    Put32(code, at + opcode.size(), target - (0x1000 + static_cast<std::uint32_t>(at + opcode.size()) + 4));
  };
  branch(0x00, "\xE8", 0x1234);
  branch(0x08, "\x48\x8B\x05", 0x5678);  // mov rax, [rip+disp]: the operand after 8B 05
  branch(0x10, "\xE9", 0x1111);
  branch(0x18, "\xE8", 0x1234);
  branch(0x20, "\x0F\x85", 0x2222);
  std::string image = ImageWithCode(code);
  std::size_t header_end = HeaderEnd(image);
  std::string split = onefile::SplitX86(image).value();
  ASSERT_EQ(split.size(), image.size() + X86_SPLIT_DESCRIPTOR_SIZE);
  auto word = [&](std::size_t at) { return x86_load_32(reinterpret_cast<const unsigned char*>(split.data()) + at); };
  auto big = [&](std::size_t at) { return x86_load_32_big(reinterpret_cast<const unsigned char*>(split.data()) + at); };
  std::size_t d = header_end;
  EXPECT_EQ(word(d), 2u);
  EXPECT_EQ(word(d + 4), 2u);
  EXPECT_EQ(word(d + 8), 1u);
  std::size_t t = d + X86_SPLIT_DESCRIPTOR_SIZE;
  std::vector<std::uint32_t> targets;
  for (int i = 0; i < 5; ++i) targets.push_back(big(t + 4 * i));
  EXPECT_EQ(targets, (std::vector<std::uint32_t>{0x1234, 0x1234, 0x1111, 0x2222, 0x5678}));
  // The code: everything but the 20 operand bytes, in order.
  std::string rest = split.substr(t + 20);
  EXPECT_EQ(rest.size(), image.size() - header_end - 20);
  EXPECT_EQ(rest.substr(0x400 - header_end, 3), std::string("\xE8\x90\x90", 3));
  EXPECT_TRUE(Unsplit(split, image.size(), [](std::size_t) { return 1; }, 6) == image);
}

TEST(X86Filter, DamagedSplitEntriesEndAsDamage) {
  // What a forged or damaged split entry may hold: the reverse reports damage (or, for
  // targets that still fit, writes the entry's length and no more), never reads or
  // writes outside its buffers, never allocates past the bound.
  std::string original = ImageWithCode(BranchDenseCode(5000, 9));
  std::string split = onefile::SplitX86(original).value();
  std::size_t d = HeaderEnd(original);
  auto with_count = [&](unsigned kind, std::uint32_t count) {
    std::string s = split;
    Put32(s, d + 4 * kind, count);
    return s;
  };
  std::uint32_t calls = x86_load_32(reinterpret_cast<const unsigned char*>(split.data()) + d);
  struct Case {
    std::string what;
    std::string stored;
    std::uint64_t entry_size;
  };
  std::vector<Case> cases = {
      {"a count past the bound", with_count(0, X86_SPLIT_TARGETS_LIMIT / 4 + 1), original.size()},
      {"counts that wrap", with_count(2, 0xFFFFFFFF), original.size()},
      {"a count past the entry", with_count(1, static_cast<std::uint32_t>(original.size())), original.size()},
      {"one call target too few", with_count(0, calls - 1), original.size()},
      {"one call target too many", with_count(0, calls + 1), original.size()},
      {"no headers of an image", std::string(5000 + X86_SPLIT_DESCRIPTOR_SIZE, 'x'), 5000},
      {"an empty entry", std::string(X86_SPLIT_DESCRIPTOR_SIZE, '\0'), 0},
      {"cut short by a byte", split.substr(0, split.size() - 1), original.size()},
  };
  std::string no_code = Headers({}, 0x1000);
  cases.push_back({"headers without code", no_code + std::string(X86_SPLIT_DESCRIPTOR_SIZE, '\0'), no_code.size()});
  std::string longer = split + "z";
  cases.push_back({"a byte past the entry", longer, original.size()});
  for (const Case& c : cases) {
    for (std::size_t chunk : {1, 7, 32768}) {
      std::string stored = c.stored;
      auto out = Unsplit(stored, c.entry_size, [chunk](std::size_t) { return chunk; }, 6);
      EXPECT_FALSE(out.has_value() && *out == original && stored != split) << c.what;
      if (out) {
        EXPECT_EQ(out->size(), c.entry_size) << c.what;
      }
    }
  }
  // The whole split, intact, in the same runs.
  EXPECT_TRUE(Unsplit(split, original.size(), [](std::size_t) { return 7; }, 6) == original);
}

TEST(X86Filter, SplitPastTheBoundStaysInPlace) {
  // One target more than the launcher holds: the packer keeps the image in place.
  std::size_t branches = X86_SPLIT_TARGETS_LIMIT / 4 + 1;
  std::string code;
  code.reserve(branches * 5);
  for (std::size_t i = 0; i < branches; ++i) code += std::string("\xE8\x00\x00\x00\x00", 5);
  EXPECT_FALSE(onefile::SplitX86(ImageWithCode(code)).has_value());
  code.resize((branches - 1) * 5);
  EXPECT_TRUE(onefile::SplitX86(ImageWithCode(code)).has_value());
}

}  // namespace
