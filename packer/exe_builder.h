// Putting a launcher executable together: payload into the read-only data, product
// strings into the C source and the resource script, then windres and the linker.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/payload_writer.h"
#include "packer/product_info.h"
#include "packer/tools.h"

namespace onefile {

struct BuildRequest {
  std::vector<Entry> entries;          // main entry first, checked already
  ProductInfo product;
  bool sweep = true;                   // false: --no-sweep
  std::string icon;                    // the .ico bytes, checked already
  std::filesystem::path output;
  CompressOptions compress;
  Kit kit;
  Toolchain toolchain;
};

struct BuildResult {
  std::uint64_t input_bytes = 0;
  std::uint64_t payload_bytes = 0;
};

// Builds the executable in a private temporary folder and moves it to request.output
// only when every step has succeeded; InputError when the payload frame would need a
// larger window than the launcher decodes, ToolError for a failing tool or file.
BuildResult BuildExecutable(const BuildRequest& request);

}  // namespace onefile
