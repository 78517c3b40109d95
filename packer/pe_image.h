// Just enough of the PE/COFF format to check a main library and to find a payload in a
// built launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

struct PeSection {
  std::string name;
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;
};

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optional_magic = 0;  // 0x20B for PE32+
  std::uint16_t subsystem = 0;
  std::uint16_t dll_characteristics = 0;
  std::uint32_t export_rva = 0;
  std::uint32_t export_size = 0;
  std::vector<PeSection> sections;
};

inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;
inline constexpr std::uint16_t kImageFileDll = 0x2000;

// Parses the headers of bytes; nothing when they are not a PE image.
std::optional<PeImage> ParsePeImage(const std::string& bytes);

// The names that the export table of image exports; empty without one. Bounds are
// checked, a damaged table gives what could be read.
std::vector<std::string> ExportedNames(const std::string& bytes, const PeImage& image);

// Why the file at path (with contents bytes) cannot be a main entry: it must be a
// PE32+ x86-64 DLL that exports run_code. Nothing when it can.
std::optional<std::string> MainLibraryProblem(const std::string& bytes);

}  // namespace onefile
