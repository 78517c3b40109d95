// Reading launcher images on the PE model: the kit's launcher template before the PE
// writer fills it, and a packed launcher that `list` and the tests look into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packer/launcher_settings.h"
#include "packer/pe_image.h"

namespace onefile {

// A launcher template read and checked: what the PE writer needs of it.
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
// Headers beyond the file, alignments that are no powers of two or a section alignment
// below the file alignment, sections that end past 4 GiB or whose data reaches past the
// file's end are refused the same way.
LauncherTemplate ReadLauncherTemplate(const std::filesystem::path& path);

// The same for the bytes of a template; origin names it in messages.
LauncherTemplate ParseLauncherTemplate(std::string bytes, const std::string& origin);

// What a packed launcher carries, as its image descriptor says.
struct PackedLauncher {
  std::string_view payload;      // the stored payload, inside the image's bytes
  LauncherSettings settings;     // the descriptor's settings bits
  bool console_subsystem = false;  // the header's subsystem is the console one
  std::string target_spec;       // UTF-8; empty for a build with the default spec
  std::string digest;            // cached mode: the payload digest that names its folder
  // --splash: the stored pixels (premultiplied BGRA, inside the image's bytes), their
  // size and time limit in seconds; no pixels and zeros without a splash.
  std::string_view splash_pixels;
  std::uint32_t splash_width = 0, splash_height = 0, splash_timeout = 0;
};

// The packed launcher that image is. Nothing when it has no filled image descriptor or
// its payload does not lie inside the file; InputError when a section's data reaches
// past the file's end (a file cut short), or naming the piece when the spec, the
// digest text or the splash picture does not lie inside the file.
std::optional<PackedLauncher> ReadPackedLauncher(const PeImage& image);

}  // namespace onefile
