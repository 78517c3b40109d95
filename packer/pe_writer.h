// Writing a launcher .exe from the launcher template: the template's headers and
// sections unchanged but for the fields that the new sections change, a resource
// section, and a read-only section with the product strings and the payload, whose
// places the template's image descriptor (base/image_descriptor.h) then records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/resource_writer.h"
#include "packer/run_settings.h"

namespace onefile {

// A launcher template read and checked.
struct LauncherTemplate {
  std::string bytes;                         // the whole file
  std::string origin;                        // its path, for messages
  std::uint32_t optional_header = 0;         // file offset of the optional header
  std::uint32_t section_table = 0;           // file offset of the first section header
  std::uint16_t section_count = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t next_rva = 0;                // first free address after the last section
  std::uint32_t descriptor_offset = 0;       // file offset of the image descriptor
};

// Reads and checks the template at path. ToolError (exit code 2) naming the file when
// it is no PE32+ x86-64 image with room for two more section headers, carries a symbol
// table, resources, a certificate table or bytes after its last section, or when its
// image descriptor is missing, already filled, or of a layout this packer does not write.
LauncherTemplate ReadLauncherTemplate(const std::filesystem::path& path);

// What goes into the new sections.
struct LauncherContents {
  std::string company, product, version;   // UTF-8 product strings
  RunSettings run;                          // the target directory's spec and mode
  std::string digest;                       // cached mode: hex digest of the payload
  std::vector<CheckedEntry> checked;        // cached mode: the entries and their sizes
  LauncherResources resources;
  std::filesystem::path payload;           // the stored payload, copied in as it is
  bool sweep = true;                       // false: IMAGE_SETTING_NO_SWEEP
  bool console = false;                    // the console subsystem instead of the template's GUI one
  bool main_is_program = false;            // the main entry is an .exe the launcher starts itself
};

// Writes the launcher to output: template, .rsrc, .payload; SizeOfImage,
// SizeOfInitializedData, the resource directory, the subsystem (console form only), the
// descriptor's flags and the PE checksum updated, nothing after the last section. ToolError for I/O failures, InputError for a payload too
// large for a 32-bit image.
void WriteLauncher(const LauncherTemplate& launcher_template, const LauncherContents& contents,
                   const std::filesystem::path& output);

// The PE checksum of image: its 16-bit words summed with end-around carry, the
// checksum field itself counted as zero, plus the file's length.
std::uint32_t PeChecksum(std::string_view image);

// How a packed launcher was built: its subsystem and what its main entry is.
struct LauncherForm {
  bool console = false;          // the header's subsystem is the console one
  bool main_is_program = false;  // the descriptor says the main entry is a program
};

// The form of a packed launcher; nothing when image has no filled descriptor.
std::optional<LauncherForm> FormOfLauncher(std::string_view image);

// The stored payload of a packed launcher, found through its image descriptor.
// Nothing when image has no filled descriptor or it points outside the file.
std::optional<std::string_view> PayloadOfLauncher(std::string_view image);

// The settings bits of a packed launcher's image descriptor (IMAGE_SETTING_*); nothing
// when image has no filled descriptor.
std::optional<std::uint32_t> SettingsOfLauncher(std::string_view image);

// The build settings that a packed launcher carries: an empty spec for a default build.
struct StoredRunSettings {
  RunSettings run;
  std::string digest;
};
std::optional<StoredRunSettings> RunSettingsOfLauncher(std::string_view image);

}  // namespace onefile
