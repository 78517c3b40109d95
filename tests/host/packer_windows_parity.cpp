// onefile-pack.exe, run under Wine, writes byte for byte what the Linux onefile-pack
// writes from the same inputs: so whoever packs on Windows ships what the tests here
// have checked. The Windows build tree registers these cases with its Wine server
// (tests/packer-windows); run alone, they need WINEPREFIX set to a prefix whose server
// is up.
//
// Both packers are given the same files, the Linux one by their Linux paths, the
// Windows one by their Windows paths on Wine's Z: drive (the root of the Linux file
// system), the way a Windows user names files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::ReadFile;
using packer_test::RunResult;
using packer_test::Scratch;
using packer_test::WriteFile;

namespace {

std::string WinePath(const fs::path& path) {
  std::string out = "Z:" + fs::absolute(path).string();
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// "@IN@" in an argument becomes the inputs' folder, "@OUT@" the output folder, each in
// the form the packer at hand names files in.
std::vector<std::string> Expand(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
  std::vector<std::string> expanded;
  for (std::string arg : args) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"@IN@", in}, {"@OUT@", out}}) {
      for (std::size_t at; (at = arg.find(key)) != std::string::npos;) arg.replace(at, key.size(), value);
    }
    expanded.push_back(arg);
  }
  return expanded;
}

std::string Windows(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

struct Packers {
  std::string linux_packer = ONEFILE_PACK_PATH;
  std::string windows_packer = ONEFILE_WINDOWS_PACK_PATH;
};

// A row runs both packers with args (plus each side's extras) and compares the file
// each wrote as "@OUT@/<output>".
struct ParityCase {
  const char* label;
  std::vector<std::string> args;
  const char* output;
  std::vector<std::string> linux_extra;
  std::vector<std::string> windows_extra;
};

void ExpectSameOutput(const Packers& packers, const fs::path& in, const ParityCase& row) {
  SCOPED_TRACE(row.label);
  fs::path scratch = Scratch();
  fs::path out_linux = scratch / "linux", out_windows = scratch / "windows";
  fs::create_directories(out_linux);
  fs::create_directories(out_windows);
  std::vector<std::string> linux_argv = {packers.linux_packer};
  for (const std::string& arg : Expand(row.args, in.string(), out_linux.string())) linux_argv.push_back(arg);
  linux_argv.insert(linux_argv.end(), row.linux_extra.begin(), row.linux_extra.end());
  std::vector<std::string> windows_argv = {"wine", packers.windows_packer};
  for (const std::string& arg : Expand(row.args, WinePath(in), WinePath(out_windows))) windows_argv.push_back(Windows(arg));
  windows_argv.insert(windows_argv.end(), row.windows_extra.begin(), row.windows_extra.end());

  RunResult on_linux = packer_test::Run(linux_argv);
  ASSERT_EQ(on_linux.exit_code, 0) << on_linux.err;
  RunResult on_windows = packer_test::Run(windows_argv);
  ASSERT_EQ(on_windows.exit_code, 0) << on_windows.err;
  std::string linux_bytes = ReadFile(out_linux / row.output), windows_bytes = ReadFile(out_windows / row.output);
  ASSERT_FALSE(linux_bytes.empty());
  EXPECT_EQ(linux_bytes.size(), windows_bytes.size());
  if (linux_bytes != windows_bytes) {
    std::size_t at = 0;
    while (at < linux_bytes.size() && at < windows_bytes.size() && linux_bytes[at] == windows_bytes[at]) ++at;
    ADD_FAILURE() << row.output << ": first difference at byte " << at;
  }
}

// Compressible text that no two 16 MiB compression jobs repeat: a small word list
// drawn by a fixed pseudo-random sequence.
std::string Text(std::size_t bytes, std::uint32_t seed) {
  static const char* const kWords[] = {"launcher", "payload", "window", "frame", "archive", "entry", "folder",
                                       "icon",     "resource", "section", "thread", "library", "zstd", "wine"};
  std::string text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    seed = seed * 1664525u + 1013904223u;
    text += kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
    text += (seed & 0x700) ? ' ' : '\n';
    if ((seed & 0xF000) == 0) text += std::to_string(seed >> 20);
  }
  text.resize(bytes);
  return text;
}

class WindowsPacker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    in_ = new fs::path(Scratch());
    fs::copy_file(packer_test::TestDll("app"), *in_ / "app.dll");
    fs::copy_file(packer_test::TestDll("program"), *in_ / "program.exe");
    WriteFile(*in_ / "tree" / "app.dll", ReadFile(*in_ / "app.dll"));
    WriteFile(*in_ / "tree" / "data" / "message.txt", "Hello from the data folder.\r\n");
    WriteFile(*in_ / "tree" / "Zebra.txt", "");
    WriteFile(*in_ / "tree" / "lib" / "helper.bin", Text(300000, 7));
    WriteFile(*in_ / "names" / "Ärger.txt", "umlaut");
    WriteFile(*in_ / "names" / "sub" / "\xF0\x9F\x98\x80.bin", "beyond the BMP");
    WriteFile(*in_ / "Zörvel app" / "Démo.dll", ReadFile(*in_ / "app.dll"));
    WriteFile(*in_ / "Zörvel app" / "data" / "Ärger.txt", "typed paths beyond ASCII");
    WriteFile(*in_ / "big" / "words.txt", Text(34u << 20, 11));
    WriteFile(*in_ / "wide.png", packer_test::GradientPng(300, 200));
    WriteFile(*in_ / "tall.png", packer_test::GradientPng(37, 290));
    WriteFile(*in_ / "banner.png", packer_test::GradientPng(1500, 400));
    fs::copy_file(fs::path(ONEFILE_SOURCE_DIR) / "resources" / "default-icon.ico", *in_ / "own.ico");
    // An .ico of one 48-pixel PNG: the six other sizes are made from it.
    const std::string png = packer_test::GradientPng(48, 48);
    std::string one(6 + 16, '\0');
    packer_test::PutLe(one, 2, 1, 2), packer_test::PutLe(one, 4, 1, 2);
    packer_test::PutLe(one, 6, 48, 1), packer_test::PutLe(one, 7, 48, 1), packer_test::PutLe(one, 10, 1, 2);
    packer_test::PutLe(one, 12, 32, 2), packer_test::PutLe(one, 14, static_cast<std::uint32_t>(png.size()), 4);
    packer_test::PutLe(one, 18, 22, 4);
    WriteFile(*in_ / "one.ico", one + png);
    // dep.dll imports helper.dll, which only the --deps-from folder holds (as Helper.DLL).
    WriteFile(*in_ / "helper.c", "__declspec(dllexport) int helper(void) { return 7; }\n");
    WriteFile(*in_ / "dep.c", "int helper(void);\n__declspec(dllexport) int run_code(int c, void **v, void *p) {\n"
                              "  (void)v; (void)p; return c + helper();\n}\n");
    fs::create_directories(*in_ / "deps");
    RunResult helper = packer_test::Run({"x86_64-w64-mingw32-gcc-posix", "-shared", "-s", "-o", (*in_ / "deps" / "Helper.DLL").string(),
                                         (*in_ / "helper.c").string(), "-Wl,--out-implib," + (*in_ / "libhelper.a").string()});
    EXPECT_EQ(helper.exit_code, 0) << helper.err;
    RunResult dep = packer_test::Run({"x86_64-w64-mingw32-gcc-posix", "-shared", "-s", "-o", (*in_ / "dep.dll").string(),
                                      (*in_ / "dep.c").string(), (*in_ / "libhelper.a").string()});
    EXPECT_EQ(dep.exit_code, 0) << dep.err;
  }
  static void TearDownTestSuite() { delete in_; }

  void SetUp() override {
    if (!fs::exists(packers_.windows_packer)) GTEST_SKIP() << "no " << packers_.windows_packer;
    if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "WINEPREFIX is not set (ctest in the Windows build sets it)";
  }

  static fs::path* in_;
  Packers packers_;
};
fs::path* WindowsPacker::in_ = nullptr;

}  // namespace

TEST_F(WindowsPacker, PayloadsAreByteIdentical) {
  static const ParityCase kCases[] = {
      {"application tree at the default level", {"payload", "--main", "@IN@/tree/app.dll", "--dir", "@IN@/tree", "--add",
        "@IN@/tree/Zebra.txt=docs\\zebra.txt", "--output", "@OUT@/tree.bin"}, "tree.bin", {}, {}},
      // Names found below --dir are UTF-8 in the archive on both systems (the Windows
      // packer reads them as UTF-16 and sorts the UTF-8 bytes).
      {"names beyond ASCII", {"payload", "--main", "@IN@/app.dll", "--dir", "@IN@/names", "--output", "@OUT@/names.bin"},
       "names.bin", {}, {}},
      // Paths typed on the command line beyond ASCII: the Windows packer must read them as
      // UTF-8, not byte by byte.
      {"typed paths beyond ASCII", {"payload", "--main", "@IN@/Zörvel app/Démo.dll", "--dir", "@IN@/Zörvel app", "--add",
        "@IN@/Zörvel app/data/Ärger.txt=docs\\Ärger.txt", "--output", "@OUT@/Ärger.bin"}, "Ärger.bin", {}, {}},
      // Three 16 MiB jobs: the frame must not depend on the worker count nor on the
      // system's threads.
      {"three jobs, one worker on Windows, all cores on Linux", {"payload", "--main", "@IN@/app.dll", "--dir", "@IN@/big",
        "--level", "3", "--output", "@OUT@/big.bin"}, "big.bin", {}, {"--threads", "1"}},
      // The import check's copy: the folder listed and its name matched alike.
      {"a DLL added by --deps-from", {"payload", "--strict", "--main", "@IN@/dep.dll", "--deps-from", "@IN@/deps", "--output",
        "@OUT@/deps.bin"}, "deps.bin", {}, {}},
      {"three jobs, all cores on Windows, two workers on Linux", {"payload", "--main", "@IN@/app.dll", "--dir", "@IN@/big",
        "--level", "3", "--output", "@OUT@/big.bin"}, "big.bin", {"--threads", "2"}, {}},
  };
  for (const ParityCase& row : kCases) ExpectSameOutput(packers_, *in_, row);
}

TEST_F(WindowsPacker, IconsAreByteIdentical) {
  static const ParityCase kCases[] = {
      // Scaling and PNG encoding: the float arithmetic of both compilers must agree.
      {"PNG wider than high", {"icon", "--icon", "@IN@/wide.png", "--output", "@OUT@/wide.ico"}, "wide.ico", {}, {}},
      {"PNG higher than wide, odd sizes", {"icon", "--icon", "@IN@/tall.png", "--output", "@OUT@/tall.ico"}, "tall.ico", {}, {}},
      {"an .ico as it is", {"icon", "--icon", "@IN@/own.ico", "--output", "@OUT@/own.ico"}, "own.ico", {}, {}},
      {"an .ico of one image, its other sizes made", {"icon", "--icon", "@IN@/one.ico", "--output", "@OUT@/one.ico"}, "one.ico",
       {}, {}},
  };
  for (const ParityCase& row : kCases) ExpectSameOutput(packers_, *in_, row);
}

// The whole executable, written by each packer from its installed kit.
TEST_F(WindowsPacker, ExecutablesAreByteIdentical) {
  // Both packers as a user has them: installed side by side with their kit.
  fs::path kit = *in_ / "kit";
  RunResult installed = packer_test::Run({"cmake", "--install", ONEFILE_HOST_BUILD_DIR, "--prefix", kit.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  Packers installed_packers{(kit / "bin" / "onefile-pack").string(), (kit / "bin" / "onefile-pack.exe").string()};
  static const std::vector<std::string> kBuild = {
      "build", "--main", "@IN@/tree/app.dll", "--dir", "@IN@/tree", "--company", "Zörvel Works", "--product", "Parity",
      "--version", "1.2.3.4", "--copyright", "Copyright (C) 2026 Zörvel", "--level", "3"};
  auto with = [](std::vector<std::string> more) {
    std::vector<std::string> args = kBuild;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const ParityCase kCases[] = {
      {"the kit's icon", with({"--output", "@OUT@/Parity.exe"}), "Parity.exe", {}, {}},
      {"icon from a PNG", with({"--icon", "@IN@/wide.png", "--output", "@OUT@/Parity.exe"}), "Parity.exe", {}, {}},
      {"icon from an .ico", with({"--icon", "@IN@/own.ico", "--output", "@OUT@/Parity.exe"}), "Parity.exe", {}, {}},
      {"the console form", with({"--console", "--output", "@OUT@/Parity.exe"}), "Parity.exe", {}, {}},
      {"a splash as drawn", with({"--splash", "@IN@/wide.png", "--output", "@OUT@/Parity.exe"}), "Parity.exe", {}, {}},
      {"a splash scaled down, its time limit",
       with({"--splash", "@IN@/banner.png", "--splash-timeout", "40", "--output", "@OUT@/Parity.exe"}), "Parity.exe", {}, {}},
      {"a program as main entry, console form",
       {"build", "--main", "@IN@/program.exe", "--console", "--level", "3", "--output", "@OUT@/Tool.exe"}, "Tool.exe", {}, {}},
  };
  for (const ParityCase& row : kCases) ExpectSameOutput(installed_packers, *in_, row);
}
