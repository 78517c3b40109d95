// Putting a launcher executable together: the payload and the product strings into a
// new section of the kit's launcher template, the manifest, version information and
// icon into its resource section. No compiler, linker or resource compiler takes part.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/payload_writer.h"
#include "packer/product_info.h"
#include "packer/run_settings.h"
#include "packer/splash.h"
#include "packer/kit.h"

namespace onefile {

struct BuildRequest {
  std::vector<Entry> entries;          // main entry first, checked already
  std::filesystem::path payload;       // or a stored payload made beforehand, embedded as it is
  bool check_payload = true;           // false: the payload is not decoded first (tests only)
  ProductInfo product;
  bool sweep = true;                   // false: --no-sweep
  bool error_dialog = true;  // false: --no-error-dialog
  RunSettings run;                     // checked already
  std::string icon;                    // the .ico bytes, checked already
  bool console = false;                // the console form
  bool main_is_program = false;        // the main entry is an .exe (a checked payload's header decides)
  std::string manifest;                // --manifest's bytes, checked already; empty: the kit's
  bool uac_admin = false;              // the kit's manifest asks for requireAdministrator
  SplashPicture splash;                // --splash, converted already; no pixels: none
  std::uint32_t splash_timeout = kDefaultSplashTimeout;
  std::filesystem::path output;
  CompressOptions compress;
  Kit kit;
};

struct BuildResult {
  std::uint64_t input_bytes = 0;  // the entries' bytes (a stored payload's when checked)
  std::uint64_t payload_bytes = 0;
  std::size_t entry_count = 0;    // 0 for a stored payload taken unchecked
  bool main_is_program = false;   // as the launcher was told
};

// Writes the executable beside request.output and moves it there only when every step
// has succeeded. A stored payload is decoded and checked as list checks it first (and
// always in cached mode, whose check table lists its entries). InputError when the
// payload frame would need a larger window than the launcher decodes, or for a stored
// payload that is missing, no file or damaged, naming it; ToolError for a refused
// template or a failing file operation.
BuildResult BuildExecutable(const BuildRequest& request);

}  // namespace onefile
