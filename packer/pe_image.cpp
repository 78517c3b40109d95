// PE header and export table reading, bounds-checked against the file's size.
#include "packer/pe_image.h"

#include <algorithm>
#include <cstring>

namespace onefile {
namespace {

// More exports than this means a damaged table, not a real library.
constexpr std::uint32_t kMaxExportNames = 1u << 20;

bool Read16(const std::string& bytes, std::uint64_t offset, std::uint16_t* value) {
  if (offset + 2 > bytes.size()) return false;
  *value = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                      static_cast<unsigned char>(bytes[offset + 1]) << 8);
  return true;
}

bool Read32(const std::string& bytes, std::uint64_t offset, std::uint32_t* value) {
  if (offset + 4 > bytes.size()) return false;
  std::uint32_t out = 0;
  for (int i = 3; i >= 0; --i) out = out << 8 | static_cast<unsigned char>(bytes[offset + i]);
  *value = out;
  return true;
}

std::optional<std::uint64_t> RvaToOffset(const PeImage& image, std::uint32_t rva) {
  for (const PeSection& section : image.sections) {
    std::uint32_t extent = std::max(section.virtual_size, section.raw_size);
    if (rva >= section.virtual_address && rva - section.virtual_address < extent) {
      std::uint32_t delta = rva - section.virtual_address;
      if (delta >= section.raw_size) return std::nullopt;
      return std::uint64_t{section.raw_offset} + delta;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PeImage> ParsePeImage(const std::string& bytes) {
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return std::nullopt;
  std::uint32_t pe = 0;
  if (!Read32(bytes, 0x3C, &pe) || pe + 24ull > bytes.size() || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return std::nullopt;
  }
  PeImage image;
  std::uint16_t section_count = 0, optional_size = 0;
  Read16(bytes, pe + 4, &image.machine);
  Read16(bytes, pe + 6, &section_count);
  Read16(bytes, pe + 20, &optional_size);
  Read16(bytes, pe + 22, &image.characteristics);
  std::uint64_t optional = pe + 24ull;
  if (!Read16(bytes, optional, &image.optional_magic)) return std::nullopt;
  if (image.optional_magic == kPe32PlusMagic) {
    Read16(bytes, optional + 68, &image.subsystem);
    Read16(bytes, optional + 70, &image.dll_characteristics);
    std::uint32_t directories = 0;
    if (Read32(bytes, optional + 108, &directories) && directories > 0 && optional_size >= 120) {
      Read32(bytes, optional + 112, &image.export_rva);
      Read32(bytes, optional + 116, &image.export_size);
    }
  }
  std::uint64_t table = optional + optional_size;
  for (std::uint16_t i = 0; i < section_count; ++i) {
    std::uint64_t at = table + 40ull * i;
    if (at + 40 > bytes.size()) return std::nullopt;
    PeSection section;
    section.name = bytes.substr(at, 8).c_str();
    Read32(bytes, at + 8, &section.virtual_size);
    Read32(bytes, at + 12, &section.virtual_address);
    Read32(bytes, at + 16, &section.raw_size);
    Read32(bytes, at + 20, &section.raw_offset);
    image.sections.push_back(section);
  }
  return image;
}

std::vector<std::string> ExportedNames(const std::string& bytes, const PeImage& image) {
  std::vector<std::string> names;
  if (image.export_rva == 0) return names;
  auto directory = RvaToOffset(image, image.export_rva);
  std::uint32_t count = 0, names_rva = 0;
  if (!directory || !Read32(bytes, *directory + 24, &count) || !Read32(bytes, *directory + 32, &names_rva)) {
    return names;
  }
  auto name_table = RvaToOffset(image, names_rva);
  if (!name_table) return names;
  count = std::min(count, kMaxExportNames);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t name_rva = 0;
    if (!Read32(bytes, *name_table + 4ull * i, &name_rva)) break;
    auto name = RvaToOffset(image, name_rva);
    if (!name) continue;
    std::size_t end = bytes.find('\0', *name);
    if (end == std::string::npos) break;
    names.push_back(bytes.substr(*name, end - *name));
  }
  return names;
}

std::optional<std::string> MainLibraryProblem(const std::string& bytes) {
  auto image = ParsePeImage(bytes);
  if (!image) return "is not a Windows executable file (no PE header)";
  if (image->machine != kMachineAmd64 || image->optional_magic != kPe32PlusMagic) {
    return "is not a 64-bit x86-64 (PE32+) image";
  }
  if (!(image->characteristics & kImageFileDll)) return "is not a DLL";
  auto names = ExportedNames(bytes, *image);
  if (std::find(names.begin(), names.end(), "run_code") == names.end()) return "does not export run_code";
  return std::nullopt;
}

}  // namespace onefile
