// Finding the pieces a launcher is made of: the kit's launcher template and resources.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

struct Kit {
  std::filesystem::path launcher_template;  // onefile-launcher-template.exe
  std::filesystem::path resources;          // app.manifest, default-icon.ico
  std::string origin;                       // how it was found, for messages
};

// Finds the kit: kit_dir (--kit), then $ONEFILE_KIT, both in the installed layout
// (DIR/lib/onefile/onefile-launcher-template.exe, DIR/share/onefile); then the
// installed layout around the running executable (bin/..); then the build tree this
// packer was built in. ToolError listing the places tried when none is complete.
Kit FindKit(const std::string& kit_dir, const std::string& self_path);

// The path of the running executable, where the kit's installed layout begins.
std::string SelfPath(const char* argv0);

}  // namespace onefile
