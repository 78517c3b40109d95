// Writing a launcher .exe from the launcher template: the template's headers and
// sections unchanged but for the fields that the new sections change, a resource
// section, and a read-only section with the product strings and the payload, whose
// places the template's image descriptor (base/image_descriptor.h) then records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/launcher_image.h"
#include "packer/launcher_settings.h"
#include "packer/resource_writer.h"
#include "packer/run_settings.h"
#include "packer/splash.h"

namespace onefile {

// What goes into the new sections.
struct LauncherContents {
  std::string company, product, version;   // UTF-8 product strings
  LauncherSettings settings;                // the descriptor's settings bits
  std::string target_spec;                  // UTF-8; empty: the default, nothing stored
  std::string digest;                       // cached mode: hex digest of the payload
  std::vector<CheckedEntry> checked;        // cached mode: the entries and their sizes
  SplashPicture splash;                     // no pixels: no splash, nothing stored
  std::uint32_t splash_timeout = 0;         // seconds; with a splash only
  LauncherResources resources;
  std::filesystem::path payload;           // the stored payload, copied in as it is
};

// Writes the launcher to output: template, .rsrc, .payload; SizeOfImage,
// SizeOfInitializedData, the resource directory, the subsystem (console form only), the
// descriptor and the PE checksum updated, nothing after the last section. ToolError for
// I/O failures, InputError for a payload too large for a 32-bit image.
void WriteLauncher(const LauncherTemplate& launcher_template, const LauncherContents& contents,
                   const std::filesystem::path& output);

}  // namespace onefile
