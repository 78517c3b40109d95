// Shared helpers of the packer's tests: running onefile-pack, scratch folders, test
// DLLs made with the mingw-w64 compiler, and a reader for the resources of a PE file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace packer_test {

// The project's source tree and the Windows build tree this test build was made with.
extern const std::filesystem::path kSource;
extern const std::filesystem::path kWindowsBuild;

// The Windows build's launcher template.
std::filesystem::path TemplatePath();

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs program with args (no shell), environment changes applied ("NAME=VALUE", or
// "NAME=" with nothing after it... kept as an empty value), output captured.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// The environment changes for a program run under Wine with the given WINEPREFIX: the
// project's one Wine environment (scripts/wine.env) beside it.
std::vector<std::string> WineEnvironment(const std::filesystem::path& prefix);

// tests/host/check_pe.py (an independent PE parser) on exe against the template, with
// more of its arguments; run by Debian's interpreter, which has python3-pefile (another
// python3 on PATH may not). Exit code 0 and "ok" when every check holds, else 1 and
// one line per problem.
RunResult CheckPe(const std::filesystem::path& exe, const std::vector<std::string>& more = {});

// onefile-pack with args.
RunResult Pack(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});

// A fresh empty folder for the running test, removed when the process ends... left in
// place for a failing test's post-mortem under the build's temporary folder.
std::filesystem::path Scratch();

std::string ReadFile(const std::filesystem::path& path);

// The count-byte (1 to 4) little-endian number at bytes[at], as every PE, resource and
// icon field is stored; std::out_of_range past the end.
std::uint32_t Le(const std::string& bytes, std::size_t at, int count);

// Stores value's low count bytes at bytes[at]; std::out_of_range past the end.
void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, int count);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A 64-bit Windows DLL compiled once per test run from C source: "app" exports
// run_code, "no_run_code" exports only another function; "program" is a console
// program (program.exe) that ends with 3.
std::filesystem::path TestDll(const std::string& which);

// One resource of a PE image: type, id, language and its bytes.
struct Resource {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t language = 0;
  std::string bytes;
};

// Every resource with a numeric type and id (the launcher has no named ones).
std::vector<Resource> ReadResources(const std::string& image);

// One node of a VS_VERSIONINFO tree: key, value (UTF-16 text as UTF-8 for text nodes,
// raw bytes otherwise) and children in order.
struct VersionNode {
  std::string key;
  bool text = false;
  std::string value;
  std::vector<VersionNode> children;
};
VersionNode ParseVersionInfo(const std::string& bytes);

std::string Utf16ToUtf8(const std::u16string& units);

// An 8-bit RGBA picture, rows top to bottom, 4 bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* At(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// A PNG of width x height pixels: a horizontal gradient from opaque red to blue whose
// alpha falls from 255 at the top to 128 at the bottom (colour, alpha and an aspect
// ratio that is no icon's, all in one).
std::string GradientPng(int width, int height);

// The pixels of a PNG (empty picture when it does not decode).
Picture DecodePng(const std::string& png);

// The image of the given size out of an .ico's bytes (empty when there is none).
std::string IconImage(const std::string& ico, unsigned size);

}  // namespace packer_test
