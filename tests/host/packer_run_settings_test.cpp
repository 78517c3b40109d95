// Build settings of onefile-pack build: the target directory's spec and mode as `list`
// shows them, the payload digest that names a cached build's folder, and the SHA-256
// that computes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "packer/run_settings.h"
#include "packer/sha256.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::Scratch;
using packer_test::TestDll;
using packer_test::WriteFile;

namespace {

std::string Sha256Hex(const std::string& bytes) {
  onefile::Sha256 sha;
  sha.Add(bytes);
  return onefile::Hex(sha.Finish(), 32);
}

TEST(Sha256, KnownVectorsWholeAndInPieces) {
  // FIPS 180-2 examples, and the padding's edge: 55 bytes fit one block, 56 need two.
  struct Case {
    const char* label;
    std::string message;
    const char* digest;
  };
  const Case kCases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"55 bytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 bytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Sha256Hex(c.message), c.digest);
    // Fed in uneven pieces that straddle the 64-byte blocks.
    onefile::Sha256 pieces;
    for (std::size_t at = 0; at < c.message.size(); at += 37) pieces.Add(std::string_view(c.message).substr(at, 37));
    EXPECT_EQ(onefile::Hex(pieces.Finish(), 32), c.digest);
  }
}

// The line of list's output that begins with prefix, without it; empty when none does.
std::string ListedLine(const std::string& listing, const std::string& prefix) {
  std::size_t at = ("\n" + listing).find("\n" + prefix);
  if (at == std::string::npos) return "";
  at += prefix.size();
  return listing.substr(at, listing.find('\n', at) - at);
}

class RunSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = Scratch();
    WriteFile(dir_ / "app" / "data.txt", "first build");
  }
  // Builds app.dll and the app folder into name.exe with the given settings; returns what
  // list says of the launcher's settings (on standard error).
  std::string BuildAndList(const std::string& name, const std::vector<std::string>& settings) {
    std::vector<std::string> args = {"build",   "--main",  TestDll("app").string(), "--dir", (dir_ / "app").string(),
                                     "--output", (dir_ / (name + ".exe")).string(), "--company", "Acme", "--product", "App",
                                     "--level", "3"};
    args.insert(args.end(), settings.begin(), settings.end());
    packer_test::RunResult built = Pack(args);
    EXPECT_EQ(built.exit_code, 0) << built.err;
    packer_test::RunResult listed = Pack({"list", (dir_ / (name + ".exe")).string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    return listed.err;
  }
  fs::path dir_;
};

TEST_F(RunSettings, ListShowsTheSpecAndTheModeOfEachBuild) {
  std::string cached = BuildAndList("cached", {"--cache"});
  EXPECT_EQ(ListedLine(cached, "target directory: "), "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}");
  EXPECT_EQ(ListedLine(cached, "mode: ").rfind("cached, in the folder ", 0), 0u) << cached;

  std::string own = BuildAndList("own", {"--target-dir", "{HOME}\\Apps\\{PRODUCT}-{VERSION}"});
  EXPECT_EQ(ListedLine(own, "target directory: "), "{HOME}\\Apps\\{PRODUCT}-{VERSION}");
  EXPECT_EQ(ListedLine(own, "mode: ").rfind("cached", 0), 0u) << own;

  // Any per-run placeholder keeps the temporary mode.
  for (const char* spec : {"{TEMP}\\a_{PID}", "{TEMP}\\a_{time}", "{TEMP}\\a_{TIME_US}", "{PROGRAM_DIR}\\run_{Random}"}) {
    SCOPED_TRACE(spec);
    std::string temporary = BuildAndList("temporary", {"--target-dir", spec});
    EXPECT_EQ(ListedLine(temporary, "target directory: "), spec);
    EXPECT_EQ(ListedLine(temporary, "mode: "), "temporary, a new folder for every start");
  }

  // A default build stores no setting: it runs with the launcher's own spec, as before.
  std::string plain = BuildAndList("plain", {});
  EXPECT_EQ(plain.find("target directory:"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("mode:"), std::string::npos) << plain;
}

TEST_F(RunSettings, TheCachedFolderIsNamedByThePayloadsDigestAndChangesWithTheContent) {
  auto folder_of = [&](const std::string& name) {
    std::string mode = ListedLine(BuildAndList(name, {"--cache"}), "mode: ");
    return mode.substr(std::string("cached, in the folder ").size(), 32);
  };
  std::string first = folder_of("first");
  // The first 128 bits of the stored payload's SHA-256, as sha256sum computes it.
  packer_test::RunResult payload = Pack({"payload", "--main", TestDll("app").string(), "--dir", (dir_ / "app").string(),
                                         "--output", (dir_ / "first.bin").string(), "--level", "3"});
  ASSERT_EQ(payload.exit_code, 0) << payload.err;
  packer_test::RunResult sum = packer_test::Run({"sha256sum", (dir_ / "first.bin").string()});
  ASSERT_EQ(sum.exit_code, 0) << sum.err;
  EXPECT_EQ(first, sum.out.substr(0, 32));

  // The same inputs again: the same folder. One byte of one file changed: another one.
  EXPECT_EQ(folder_of("again"), first);
  WriteFile(dir_ / "app" / "data.txt", "first builD");
  std::string second = folder_of("second");
  EXPECT_EQ(second.size(), 32u);
  EXPECT_NE(second, first);
}

}  // namespace

// The launcher expands a spec into a 4096-unit buffer (4095 and the terminator); what the
// packer knows of the expansion (literal text, product strings, a cached build's "\" and
// 32 digest digits) must fit in it, counted in UTF-16 units, and run-time placeholders
// count nothing.
TEST(TargetSpecLength, TheKnownTextMayFillThePathBufferAndNotOneUnitMore) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600: four UTF-8 bytes, two UTF-16 units
  std::string grins;
  for (int i = 0; i < 2047; ++i) grins += grin;
  onefile::ProductInfo product{"Co", "Product", "1.2.3.4", "", "", "app"};
  struct Case {
    const char* label;
    std::string spec;
    bool accepted;
  };
  const Case cases[] = {
      {"temporary, 4095 units", "{TEMP}\\{PID}{RANDOM}" + std::string(4094, 'a'), true},
      {"temporary, 4096 units", "{TEMP}\\{PID}{RANDOM}" + std::string(4095, 'a'), false},
      {"cached, 4095 units with the digest's level", "{HOME}\\" + std::string(4061, 'a'), true},
      {"cached, 4096 units with the digest's level", "{HOME}\\" + std::string(4062, 'a'), false},
      {"product strings count: 4095 units", "{TEMP}\\{RANDOM}{PRODUCT}" + std::string(4087, 'a'), true},
      {"product strings count: 4096 units", "{TEMP}\\{RANDOM}{PRODUCT}" + std::string(4088, 'a'), false},
      {"units, not bytes: 4095 units in 8189 bytes", "{TEMP}\\{PID}" + grins, true},
      {"units, not bytes: 4097 units", "{TEMP}\\{PID}" + grins + grin, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<std::string> problem = onefile::TargetSpecProblem(c.spec, product);
    if (c.accepted) {
      EXPECT_FALSE(problem.has_value()) << *problem;
    } else {
      ASSERT_TRUE(problem.has_value());
      EXPECT_NE(problem->find("longer than the launcher's path buffer of 4095 units"), std::string::npos) << *problem;
    }
  }
}
