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

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs program with args (no shell), environment changes applied ("NAME=VALUE", or
// "NAME=" with nothing after it... kept as an empty value), output captured.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// onefile-pack with args.
RunResult Pack(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});

// A fresh empty folder for the running test, removed when the process ends... left in
// place for a failing test's post-mortem under the build's temporary folder.
std::filesystem::path Scratch();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A 64-bit Windows DLL compiled once per test run from C source: "app" exports
// run_code, "no_run_code" exports only another function.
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

}  // namespace packer_test
