// Finding and running the pieces a launcher is made of: the Windows kit (libraries,
// entry object, libzstd, resources) and the mingw-w64 tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

struct Kit {
  // The launcher's folder libraries, each before the ones it uses (launcher, payload,
  // target, paths, base), so one pass of the linker resolves them.
  std::vector<std::filesystem::path> libraries;
  std::filesystem::path zstd_library;      // libzstd.a for mingw
  std::filesystem::path main_object;       // the launcher's wWinMain
  std::filesystem::path resources;         // app.manifest, templates, link-flags.txt, default icon
  std::string origin;                      // how it was found, for messages
};

// Finds the kit: kit_dir (--kit), then $ONEFILE_KIT, both in the installed layout
// (DIR/lib/onefile, DIR/share/onefile); then the installed layout around the running
// executable (bin/..); then the build tree this packer was built in. ToolError listing
// the places tried when none is complete.
Kit FindKit(const std::string& kit_dir, const std::string& self_path);

struct Toolchain {
  std::string cxx;      // compiler driver that also links
  std::string windres;  // resource compiler
};

// The mingw-w64 tools: prefix (--toolchain-prefix), else $ONEFILE_TOOLCHAIN_PREFIX,
// else "x86_64-w64-mingw32-", with "g++-posix" and "windres" after it; $ONEFILE_CXX and
// $ONEFILE_WINDRES replace single tools.
Toolchain FindToolchain(const std::string& prefix);

// Runs argv[0] (searched in PATH) with argv in the folder directory, waits, and throws
// ToolError naming the tool and its status when it cannot start or does not exit with
// 0. Its output goes to ours.
void RunTool(const std::vector<std::string>& argv, const std::filesystem::path& directory);

// The path of the running executable.
std::string SelfPath(const char* argv0);

}  // namespace onefile
