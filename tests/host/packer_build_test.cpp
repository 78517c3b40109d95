// Executables that onefile-pack builds: header settings, resources, product strings,
// reproducibility, and what `list` reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/payload_format.h"
#include "packer/icon.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::Scratch;
using packer_test::TestDll;
using packer_test::WriteFile;

namespace {

// Quotes, a backslash, Latin-1, a character beyond the BMP and hex digits right after a
// non-ASCII character (which a careless \x escape would swallow).
const char kCompany[] = "Zörvel \"Q\" \\ Works 😀 éabc";

// Runs the packer on one small input tree and inspects the executables it writes, byte by byte or
// through parsers. The tree is made once for the suite, and the tests share it through dir_. Each
// build goes to a subfolder of its own beside the packed "app" folder, so no output becomes
// another build's input. Args supplies the common options, Build runs the packer and returns the
// output path, and the expected values in the tests repeat what these two and the set-up put in.
class BuiltLauncher : public ::testing::Test {
 protected:
  // The contents matter to the listing test: 3, 5000, 0 and 5 bytes are the sizes it expects.
  // Z.txt covers an empty entry and, with its capital letter, the sort order.
  static void SetUpTestSuite() {
    dir_ = new fs::path(Scratch());
    WriteFile(*dir_ / "app" / "data" / "b.txt", "bee");
    WriteFile(*dir_ / "app" / "a.txt", std::string(5000, 'a'));
    WriteFile(*dir_ / "app" / "Z.txt", "");
    fs::copy_file(TestDll("app"), *dir_ / "app" / "app.dll");
    WriteFile(*dir_ / "extra.bin", "extra");
  }
  static void TearDownTestSuite() { delete dir_; }

  // The version parts 300 and 4000 do not fit in one byte, so a packer that cut them to 8 bits
  // would be noticed. Options in more go last, after the common ones.
  static std::vector<std::string> Args(const fs::path& output, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"build", "--main", (*dir_ / "app" / "app.dll").string(), "--dir", (*dir_ / "app").string(),
                                      "--add", (*dir_ / "extra.bin").string() + "=more\\extra.bin", "--output", output.string(),
                                      "--company", kCompany, "--product", "Onefile Probe", "--version", "2.10.300.4000",
                                      "--description", "A probe", "--copyright", "Copyright (C) 2026 Zorvel", "--level", "3"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // A failed build is recorded but does not stop the test, since EXPECT_EQ continues and the path
  // is returned anyway. Callers that need a usable file assert on what they read from it.
  static fs::path Build(const std::string& name, const std::vector<std::string>& more = {}) {
    fs::path out = *dir_ / name;
    packer_test::RunResult result = Pack(Args(out, more));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return out;
  }

  static fs::path* dir_;
};
fs::path* BuiltLauncher::dir_ = nullptr;

}  // namespace

// All three outputs are called probe.exe in different folders because the file name itself ends up
// in the version resource, as OriginalFilename and InternalName. Different names would give
// different bytes whatever the thread count.
TEST_F(BuiltLauncher, SameInputsGiveTheSameBytesWhateverTheThreadCount) {
  std::string one = ReadFile(Build("one/probe.exe", {"--threads", "1"}));
  std::string all = ReadFile(Build("all/probe.exe"));
  std::string three = ReadFile(Build("three/probe.exe", {"--threads", "3"}));
  // Empty strings would compare equal, so this keeps missing output from passing as reproducible.
  ASSERT_FALSE(one.empty());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole executables, as EXPECT_EQ
  // would.
  EXPECT_TRUE(one == all) << "--threads 1 and all cores differ";
  EXPECT_TRUE(one == three) << "--threads 1 and --threads 3 differ";
}

TEST_F(BuiltLauncher, HeaderHasEverySetting) {
  packer_test::RunResult dump = packer_test::Run({"x86_64-w64-mingw32-objdump", "-p", Build("hdr/probe.exe").string()});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  // Each text is matched as a substring of objdump's output, tabs included. The newline after the
  // version numbers makes the match exact: "6\n" does not accept 60.
  static const char* const kLines[] = {
      "file format pei-x86-64",
      "large address aware",
      "Time/Date\t\tThu Jan  1 00:00:00 1970",  // no time stamp
      "Magic\t\t\t020b\t(PE32+)",
      "MajorOSystemVersion\t6\n",
      "MinorOSystemVersion\t0\n",
      "MajorSubsystemVersion\t6\n",
      "MinorSubsystemVersion\t0\n",
      "Subsystem\t\t00000002\t(Windows GUI)",
      "HIGH_ENTROPY_VA",
      "DYNAMIC_BASE",
      "NX_COMPAT",
      "TERMINAL_SERVICE_AWARE",
      "SizeOfStackReserve\t0000000000968000",
      "SizeOfStackCommit\t0000000000001000",
  };
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    EXPECT_NE(dump.out.find(line), std::string::npos);
  }
}

TEST_F(BuiltLauncher, ResourcesHoldManifestVersionAndSevenIcons) {
  std::string image = ReadFile(Build("res/probe.exe"));
  auto resources = packer_test::ReadResources(image);
  // Returns a pointer into resources, or null when no entry has that type and id. The types are
  // Windows' own numbers: 3 for an icon, 14 for an icon group, 16 for version information, 24 for
  // a manifest.
  auto find = [&](std::uint32_t type, std::uint32_t id) -> const packer_test::Resource* {
    for (const auto& r : resources) {
      if (r.type == type && r.id == id) return &r;
    }
    return nullptr;
  };
  for (const auto& r : resources) {
    EXPECT_EQ(r.language, 0u) << "resource type " << r.type << " id " << r.id << " is not language neutral";
  }

  const packer_test::Resource* manifest = find(24, 1);
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->bytes, ReadFile(fs::path(ONEFILE_SOURCE_DIR) / "resources" / "app.manifest"));

  const packer_test::Resource* version = find(16, 1);
  ASSERT_NE(version, nullptr);
  packer_test::VersionNode root = packer_test::ParseVersionInfo(version->bytes);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  // The fixed part of a version resource is 13 values of 4 bytes, 52 in all. Asserting it first
  // keeps dword within bounds for indexes 0 to 12.
  ASSERT_EQ(root.value.size(), 52u);
  // Reads a little-endian value from its highest byte down: the bytes BD 04 EF FE give 0xFEEF04BD.
  // The cast stops a negative char from spreading its sign bits over the result.
  auto dword = [&](int index) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(root.value[4 * index + i]);
    return v;
  };
  EXPECT_EQ(dword(0), 0xFEEF04BDu);
  EXPECT_EQ(dword(2), (2u << 16) | 10u);       // file version high: 2.10
  EXPECT_EQ(dword(3), (300u << 16) | 4000u);   // file version low: 300.4000
  EXPECT_EQ(dword(4), dword(2));               // product version
  EXPECT_EQ(dword(5), dword(3));
  EXPECT_EQ(dword(6), 0x3Fu);                  // flags mask
  EXPECT_EQ(dword(7), 0u);                     // flags
  EXPECT_EQ(dword(8), 0x4u);                   // VOS__WINDOWS32
  EXPECT_EQ(dword(9), 0x1u);                   // VFT_APP
  EXPECT_EQ(dword(10), 0u);                    // subtype
  EXPECT_EQ(dword(11), 0u);                    // no date
  EXPECT_EQ(dword(12), 0u);

  ASSERT_EQ(root.children.size(), 2u);
  ASSERT_EQ(root.children[0].key, "StringFileInfo");
  ASSERT_EQ(root.children[0].children.size(), 1u);
  const packer_test::VersionNode& table = root.children[0].children[0];
  // The key is the language and the code page in hex: 0000 is neutral, and 04b0 is 1200, UTF-16.
  // The Translation value below must name the same pair.
  EXPECT_EQ(table.key, "000004b0");
  static const std::pair<const char*, const char*> kFields[] = {
      {"CompanyName", kCompany},
      {"ProductName", "Onefile Probe"},
      {"FileDescription", "A probe"},
      {"LegalCopyright", "Copyright (C) 2026 Zorvel"},
      {"ProductVersion", "2.10.300.4000"},
      {"FileVersion", "2.10.300.4000"},
      {"OriginalFilename", "probe.exe"},
      {"InternalName", "probe"},
  };
  // With the count fixed first and the keys compared by position, an extra, missing or reordered
  // string fails the test.
  ASSERT_EQ(table.children.size(), std::size(kFields));
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    SCOPED_TRACE(kFields[i].first);
    EXPECT_EQ(table.children[i].key, kFields[i].first);
    EXPECT_EQ(table.children[i].value, kFields[i].second);
  }
  const packer_test::VersionNode& var = root.children[1];
  EXPECT_EQ(var.key, "VarFileInfo");
  ASSERT_EQ(var.children.size(), 1u);
  EXPECT_EQ(var.children[0].key, "Translation");
  // The explicit length is needed because the text starts with a NUL, which would otherwise end it
  // at once. The bytes are two little-endian words, 0x0000 and 0x04B0.
  EXPECT_EQ(var.children[0].value, std::string("\x00\x00\xb0\x04", 4));

  const packer_test::Resource* group = find(14, 1);
  ASSERT_NE(group, nullptr);
  // A group is a 6-byte header, with the icon count at offset 4, followed by 14 bytes per icon: 6
  // + 14 * 7 = 104 bytes for seven.
  ASSERT_GE(group->bytes.size(), 6u + 14 * 7);
  EXPECT_EQ(group->bytes[4], 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE("icon " + std::to_string(i + 1));
    const std::string& entry = group->bytes.substr(6 + 14 * i, 14);
    // The width field is a single byte and cannot hold 256, so the icon format stores that size as
    // 0.
    unsigned size = static_cast<unsigned char>(entry[0]) ? static_cast<unsigned char>(entry[0]) : 256;
    EXPECT_EQ(size, onefile::kIconSizes[i]);
    EXPECT_EQ(static_cast<unsigned char>(entry[6]), 32);  // bits per pixel
    // The last two bytes of an entry hold the id of the icon resource with the picture, low byte
    // first: 07 00 is id 7.
    unsigned id = static_cast<unsigned char>(entry[12]) | static_cast<unsigned char>(entry[13]) << 8;
    EXPECT_EQ(id, static_cast<unsigned>(i + 1));
    const packer_test::Resource* icon = find(3, id);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(onefile::IsPng(icon->bytes));
  }
}

TEST_F(BuiltLauncher, PlaceholderStringsEqualTheVersionResource) {
  // {COMPANY} reads a C wide string from the read-only data: it must hold exactly the
  // same UTF-16 text, terminated, as CompanyName.
  std::string image = ReadFile(Build("str/probe.exe"));
  // Writes each unit low byte first and adds a two-byte terminator: "é" becomes E9 00. A character
  // beyond the BMP is already two units in the u"" literal, so it needs no special case.
  auto utf16 = [](const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) out += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return out + std::string(2, '\0');
  };
  static const std::pair<const char*, std::u16string> kStrings[] = {
      {"company", u"Zörvel \"Q\" \\ Works 😀 éabc"},
      {"product", u"Onefile Probe"},
      {"version", u"2.10.300.4000"},
  };
  for (const auto& [label, text] : kStrings) {
    SCOPED_TRACE(label);
    // Preceded by a NUL (the previous string's end or padding) so that a longer
    // string that only ends the same way does not count.
    EXPECT_NE(image.find(std::string(2, '\0') + utf16(text)), std::string::npos);
  }
}

TEST_F(BuiltLauncher, ListShowsMainFirstThenSortedNamesWithSizes) {
  fs::path exe = Build("list/probe.exe");
  packer_test::RunResult listed = Pack({"list", exe.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The size of the test DLL depends on its build, so it is read from the file and padded to the
  // same 12 columns as the fixed lines, where 5000 has 8 spaces before it.
  std::string app_size = std::to_string(fs::file_size(TestDll("app")));
  // Byte order puts "Z" (0x5A) before "a" (0x61).
  std::string expected = std::string(12 - app_size.size(), ' ') + app_size + "  app.dll\n" +
             "           0  Z.txt\n"
             "        5000  a.txt\n"
             "           3  data\\b.txt\n"
             "           5  more\\extra.bin\n";
  // Only the beginning is compared, because the listing continues with a summary after the
  // entries.
  EXPECT_EQ(listed.out.substr(0, expected.size()), expected);
  EXPECT_NE(listed.out.find("5 entries"), std::string::npos) << listed.out;
}

TEST_F(BuiltLauncher, ListRefusesADamagedPayload) {
  std::string image = ReadFile(Build("damaged/probe.exe"));
  // Find the frame after the header and spoil a byte in its middle.
  std::size_t at = image.find(std::string(PAYLOAD_HEADER_TEXT "\x28\xb5\x2f\xfd", 7));
  ASSERT_NE(at, std::string::npos);
  std::string spoiled = image;
  // Flipping all eight bits changes the byte whatever its value was, while writing a constant
  // could leave it as it is.
  spoiled[at + 40] = static_cast<char>(spoiled[at + 40] ^ 0xFF);
  fs::path bad = *dir_ / "damaged" / "spoiled.exe";
  WriteFile(bad, spoiled);
  packer_test::RunResult listed = Pack({"list", bad.string()});
  EXPECT_EQ(listed.exit_code, 1) << listed.out;
  EXPECT_NE(listed.err.find("spoiled.exe"), std::string::npos) << listed.err;
}

TEST_F(BuiltLauncher, PayloadCommandWritesWhatBuildEmbeds) {
  fs::path exe = Build("pl/probe.exe");
  fs::path payload = *dir_ / "pl" / "payload.bin";
  // Inputs and compression level repeat those in Args. Another level could compress to different
  // bytes, and the search in the executable would then fail.
  std::vector<std::string> args = {"payload", "--main", (*dir_ / "app" / "app.dll").string(), "--dir", (*dir_ / "app").string(),
                                   "--add", (*dir_ / "extra.bin").string() + "=more\\extra.bin", "--output", payload.string(),
                                   "--level", "3"};
  ASSERT_EQ(Pack(args).exit_code, 0);
  std::string bytes = ReadFile(payload);
  // An empty string is found in any text, so without this check an empty payload would pass the
  // search below.
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_NE(ReadFile(exe).find(bytes), std::string::npos) << "the launcher does not carry the same payload bytes";
  packer_test::RunResult from_payload = Pack({"list", payload.string()});
  packer_test::RunResult from_exe = Pack({"list", exe.string()});
  EXPECT_EQ(from_payload.exit_code, 0) << from_payload.err;
  // The executable's listing adds its form as a last line; the entries are the same.
  std::string entries_of_exe = from_exe.out.substr(0, from_exe.out.rfind("form: "));
  EXPECT_EQ(from_payload.out, entries_of_exe);
}

TEST_F(BuiltLauncher, PngIconBecomesSevenSizes) {
  // A 300x200 picture: not square, not one of the sizes.
  fs::path png = *dir_ / "picture.png";
  WriteFile(png, packer_test::GradientPng(300, 200));
  std::string first = ReadFile(Build("png1/probe.exe", {"--icon", png.string()}));
  std::string second = ReadFile(Build("png2/probe.exe", {"--icon", png.string()}));
  EXPECT_TRUE(first == second) << "the same picture gave different icons";
  auto resources = packer_test::ReadResources(first);
  std::vector<unsigned> sizes;
  for (const auto& r : resources) {
    if (r.type != 3) continue;
    ASSERT_TRUE(onefile::IsPng(r.bytes));
    // PNG numbers are big-endian, so the first byte is the highest: 00 00 01 00 is 256. After the
    // 8-byte signature and the header chunk's length and type, the width is at 16, the height at
    // 20, the bit depth at 24 and the colour type at 25.
    auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(r.bytes[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), be32(20)) << "not square";
    EXPECT_EQ(static_cast<unsigned char>(r.bytes[24]), 8);  // 8 bits per channel
    EXPECT_EQ(static_cast<unsigned char>(r.bytes[25]), 6);  // RGBA
    sizes.push_back(be32(16));
  }
  // Compares count, values and order at once, so a missing or repeated size fails too.
  EXPECT_EQ(sizes, std::vector<unsigned>(onefile::kIconSizes.begin(), onefile::kIconSizes.end()));
}
