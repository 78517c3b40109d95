// Launchers that onefile-pack writes from the launcher template, checked from outside
// the packer: an independent PE parser (python3-pefile, tests/host/check_pe.py), a run
// under Wine of the demo packed with no tool at all on PATH, Authenticode signing with
// osslsigncode, and the templates that the packer refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/pe_image.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using namespace packer_test;

namespace {

std::uint32_t Le32(const std::string& bytes, std::size_t at) { return packer_test::Le(bytes, at, 4); }

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value) { packer_test::PutLe(bytes, at, value, 4); }

// One PNG out of the project's icon, to pack with --icon as a picture.
fs::path PngFromDefaultIcon(const fs::path& where) {
  std::string ico = ReadFile(kSource / "resources" / "default-icon.ico");
  std::size_t entry = 6 + 16 * 6;  // the 256-pixel image
  WriteFile(where, ico.substr(Le32(ico, entry + 12), Le32(ico, entry + 8)));
  return where;
}

// Wine with a prefix of the suite's own, stopped after the suite.
class UnderWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prefix_ = new fs::path(Scratch() / "wineprefix"); }
  static void TearDownTestSuite() {
    packer_test::Run({"wineserver", "-k"}, {"WINEPREFIX=" + prefix_->string()});
    delete prefix_;
  }
  static RunResult Wine(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    return packer_test::Run(argv, packer_test::WineEnvironment(*prefix_));
  }
  // True when the unpacked folder named in the demo's main_entry_path line is gone.
  static bool UnpackedFolderGone(const std::string& out) {
    std::size_t at = out.find("main_entry_path=");
    if (at == std::string::npos) return false;
    std::string path = out.substr(at + 16, out.find('\n', at) - at - 16);
    std::size_t slash = path.rfind('\\');
    std::size_t folder_start = path.rfind('\\', slash - 1) + 1;
    std::string folder = path.substr(folder_start, slash - folder_start);
    if (folder.rfind("onefile_", 0) != 0) return false;
    for (const auto& user : fs::directory_iterator(*prefix_ / "drive_c" / "users")) {
      if (fs::exists(user.path() / "Temp" / folder)) return false;
    }
    return true;
  }
  static fs::path* prefix_;
};
fs::path* UnderWine::prefix_ = nullptr;

// The demo packed as a user packs it, by the packer alone: PATH names an empty folder,
// so no compiler, linker, resource compiler or image tool could be started.
fs::path PackDemoWithEmptyPath(const fs::path& dir) {
  fs::path empty = dir / "empty-path";
  fs::create_directories(empty);
  fs::path exe = dir / "demo.exe";
  RunResult packed = Pack({"build", "--main", (kWindowsBuild / "examples" / "demo.dll").string(), "--dir",
                           (kWindowsBuild / "examples" / "app").string(), "--output", exe.string(), "--company",
                           "Zorvel Demo Company", "--product", "Onefile Demo", "--level", "3"},
                          {"PATH=" + empty.string()});
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  return exe;
}

}  // namespace

TEST(PackedImage, AnIndependentParserConfirmsSectionsDirectoriesResourcesAndChecksum) {
  fs::path dir = Scratch();
  fs::copy_file(TestDll("app"), dir / "app.dll");
  WriteFile(dir / "data" / "odd.bin", std::string(4097, 'x'));  // an odd payload length
  fs::path png = PngFromDefaultIcon(dir / "picture.png");
  fs::path stored = dir / "stored.bin";
  ASSERT_EQ(Pack({"payload", "--main", (dir / "app.dll").string(), "--output", stored.string(), "--level", "3"}).exit_code, 0);
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  const std::vector<std::string> files = {"--main", (dir / "app.dll").string(), "--dir", (dir / "data").string()};
  const std::vector<Case> cases = {
      {"default icon", files},
      {"icon from an .ico", files},
      {"icon from a PNG", files},
      {"a stored payload", {"--payload", stored.string()}},
  };
  const std::vector<std::vector<std::string>> icons = {
      {}, {"--icon", (kSource / "resources" / "default-icon.ico").string()}, {"--icon", png.string()}, {}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    fs::path exe = dir / ("case" + std::to_string(i)) / "Probe App.exe";
    std::vector<std::string> args = {"build", "--output", exe.string(), "--company", "Zörvel Works", "--product",
                                     "Probe", "--version", "4.3.2.1", "--level", "3"};
    args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
    args.insert(args.end(), icons[i].begin(), icons[i].end());
    RunResult packed = Pack(args);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    RunResult checked = CheckPe(exe, {"--expect", "CompanyName=Zörvel Works", "--expect", "ProductName=Probe",
                                      "--expect", "FileVersion=4.3.2.1", "--expect", "ProductVersion=4.3.2.1",
                                      "--expect", "InternalName=Probe App", "--expect",
                                      "OriginalFilename=Probe App.exe"});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "ok\n");
    RunResult listed = Pack({"list", exe.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("  app.dll\n"), std::string::npos) << listed.out;
  }
}

TEST_F(UnderWine, DemoPackedWithNoToolOnPathRunsAndCleansUp) {
  fs::path dir = Scratch();
  fs::path exe = PackDemoWithEmptyPath(dir);
  RunResult checked = CheckPe(exe);
  EXPECT_EQ(checked.exit_code, 0) << checked.out;

  // An exit code below 256, which Wine passes on to Linux whole.
  RunResult ran = Wine({exe.string(), "first", "second arg", "--exit", "42"});
  EXPECT_EQ(ran.exit_code, 42) << ran.out << ran.err;
  static const char* const kLines[] = {
      "demo: running from the unpacked folder\n",
      "argv[1]=first\n",
      "argv[2]=second arg\n",
      "unpacked files=3\n",
      "greeting=Hello from greeter.dll\n",
      "data\\message.txt=This line was packed as data\\message.txt and read back from the unpacked folder.\n",
      "exit code=42\n",
  };
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    EXPECT_NE(ran.out.find(line), std::string::npos) << ran.out;
  }
  EXPECT_TRUE(UnpackedFolderGone(ran.out)) << ran.out;
}

TEST_F(UnderWine, TheBareTemplateRunsIntoTheMissingPayloadHeader) {
  // Its descriptor was never filled: no payload, and nothing read from anywhere else.
  RunResult ran = Wine({TemplatePath().string()});
  EXPECT_EQ(ran.exit_code, 2) << ran.out << ran.err;
  EXPECT_EQ(ran.out, "Error, couldn't find attached data header.\n");
}

TEST_F(UnderWine, SigningAppendsOnlyTheCertificateTableAndTheSignedFileRunsAndLists) {
  fs::path dir = Scratch();
  fs::path exe = PackDemoWithEmptyPath(dir);
  fs::path key = dir / "key.pem", certificate = dir / "certificate.pem", signed_exe = dir / "signed.exe";
  RunResult made = packer_test::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                        certificate.string(), "-days", "3650", "-subj", "/CN=Onefile Test Signer", "-addext",
                        "extendedKeyUsage=codeSigning"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  RunResult sign = packer_test::Run({"osslsigncode", "sign", "-certs", certificate.string(), "-key", key.string(), "-n",
                        "Onefile demo", "-in", exe.string(), "-out", signed_exe.string()});
  ASSERT_EQ(sign.exit_code, 0) << sign.out << sign.err;
  RunResult verified = packer_test::Run({"osslsigncode", "verify", "-CAfile", certificate.string(), "-in", signed_exe.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;

  // The image before the table is the packer's byte for byte, except the two header
  // fields that signing must change: the checksum and the certificate directory.
  std::string original = ReadFile(exe), signed_bytes = ReadFile(signed_exe);
  ASSERT_GT(signed_bytes.size(), original.size());
  std::size_t optional_header = Le32(original, 0x3C) + 24;
  std::string masked_original = original, masked_signed = signed_bytes.substr(0, original.size());
  for (std::string* bytes : {&masked_original, &masked_signed}) {
    PutLe32(*bytes, optional_header + 64, 0);       // CheckSum
    PutLe32(*bytes, optional_header + 112 + 32, 0);  // certificate table: offset
    PutLe32(*bytes, optional_header + 116 + 32, 0);  // and size
  }
  EXPECT_TRUE(masked_original == masked_signed) << "signing changed the image itself";
  RunResult checked = CheckPe(signed_exe, {"--signed", std::to_string(original.size())});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;

  RunResult listed = Pack({"list", signed_exe.string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, Pack({"list", exe.string()}).out);
  RunResult ran = Wine({signed_exe.string(), "--exit", "7"});
  EXPECT_EQ(ran.exit_code, 7) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("greeting=Hello from greeter.dll\n"), std::string::npos) << ran.out;
  EXPECT_TRUE(UnpackedFolderGone(ran.out)) << ran.out;
}

TEST(TemplateRefusal, ATemplateThisPackerDoesNotKnowEndsWithExitCode2AndWritesNothing) {
  const std::string good = ReadFile(TemplatePath());
  auto image = onefile::ParsePeImage(good);
  ASSERT_TRUE(image);
  std::size_t descriptor = 0;
  for (const onefile::PeSection& section : image->sections) {
    if (section.name == ".onefile") descriptor = section.raw_offset;
  }
  ASSERT_NE(descriptor, 0u) << "the template has no .onefile section";
  const std::size_t pe = Le32(good, 0x3C), optional_header = pe + 24;
  std::size_t section_table = optional_header + (static_cast<unsigned char>(good[pe + 20]) |
                                                  static_cast<unsigned char>(good[pe + 21]) << 8);
  std::size_t onefile_header = section_table;
  while (good.compare(onefile_header, 8, ".onefile") != 0) onefile_header += 40;

  struct Case {
    const char* label;
    std::string (*change)(std::string bytes, std::size_t descriptor, std::size_t optional_header, std::size_t extra);
    std::size_t extra;
    int exit_code;
    const char* reason;  // in the message, which also names the template
  };
  static const Case kCases[] = {
      // The control row: the template as built packs.
      {"unchanged", [](std::string b, std::size_t, std::size_t, std::size_t) { return b; }, 0, 0, ""},
      // A launcher built for a later descriptor layout: this packer would fill it wrongly.
      {"layout 2", [](std::string b, std::size_t d, std::size_t, std::size_t) { b[d + 8] = 2; return b; }, 0, 2,
       "layout 2"},
      // A changed descriptor size is another layout as well.
      {"size 100", [](std::string b, std::size_t d, std::size_t, std::size_t) { b[d + 12] = 100; return b; }, 0, 2,
       "layout 1 (100 bytes)"},
      // Not our descriptor at all.
      {"magic", [](std::string b, std::size_t d, std::size_t, std::size_t) { b[d] = 'X'; return b; }, 0, 2,
       "holds no image descriptor"},
      // A launcher that was packed already: its payload would be lost or doubled.
      {"filled", [](std::string b, std::size_t d, std::size_t, std::size_t) { b[d + 16] = 1; return b; }, 0, 2,
       "already filled"},
      // No descriptor section: an ordinary program, not a template.
      {"no section", [](std::string b, std::size_t, std::size_t, std::size_t h) { b[h + 1] = 'X'; return b; }, 0, 2,
       "has no image descriptor"},
      // A symbol table would lie after the last section, where the new sections go.
      {"symbols", [](std::string b, std::size_t, std::size_t o, std::size_t) { b[o - 24 + 12] = 1; return b; }, 0, 2,
       "symbol table"},
      // Bytes after the last section (an appended payload or certificate).
      {"appended", [](std::string b, std::size_t, std::size_t, std::size_t) { return b + std::string(512, 'a'); }, 0, 2,
       "after its last section"},
      // Resources of its own: the packer writes the only resource section.
      {"resources", [](std::string b, std::size_t, std::size_t o, std::size_t) { b[o + 112 + 16] = 1; return b; }, 0, 2,
       "already has resources"},
      // A signed template: the signature would cover the wrong bytes.
      {"signed", [](std::string b, std::size_t, std::size_t o, std::size_t) { b[o + 112 + 32] = 1; return b; }, 0, 2,
       "is signed"},
      // Not a PE image.
      {"not PE", [](std::string b, std::size_t, std::size_t, std::size_t) { return b.substr(0, 64); }, 0, 2,
       "not a PE image"},
  };
  fs::path dir = Scratch();
  fs::copy_file(TestDll("app"), dir / "app.dll");
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    fs::path kit = dir / ("kit" + std::to_string(index++));
    fs::path template_path = kit / "lib" / "onefile" / "onefile-launcher-template.exe";
    WriteFile(template_path, c.change(good, descriptor, optional_header, onefile_header));
    fs::create_directories(kit / "share" / "onefile");
    for (const char* name : {"app.manifest", "default-icon.ico"}) {
      fs::copy_file(kSource / "resources" / name, kit / "share" / "onefile" / name);
    }
    fs::path exe = kit / "out" / "app.exe";
    RunResult packed = Pack({"build", "--main", (dir / "app.dll").string(), "--output", exe.string(), "--kit",
                             kit.string(), "--level", "1"});
    EXPECT_EQ(packed.exit_code, c.exit_code) << packed.err;
    if (c.exit_code == 0) continue;
    EXPECT_NE(packed.err.find(template_path.string()), std::string::npos) << packed.err;
    EXPECT_NE(packed.err.find(c.reason), std::string::npos) << packed.err;
    EXPECT_EQ(packed.err.find('\n'), packed.err.size() - 1) << "not one line: " << packed.err;
    EXPECT_FALSE(fs::exists(kit / "out")) << "something was written";
  }
}
