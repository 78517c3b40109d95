// PE header and export table reading, bounds-checked against the file's size.
#include "packer/pe_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace onefile {
namespace {

// More exports than this means a damaged table, not a real library.
constexpr std::uint32_t kMaxExportNames = 1u << 20;

// The data directory of the .NET header, and the flag in it that marks an assembly
// holding no native code at all.
constexpr std::uint32_t kClrDirectory = 14;
constexpr std::uint32_t kClrFlagsOffset = 16;
constexpr std::uint32_t kClrIlOnly = 0x1;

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
    if (directories > kClrDirectory && optional_size >= 112 + 8 * (kClrDirectory + 1)) {
      Read32(bytes, optional + 112 + 8 * kClrDirectory, &image.clr_rva);
      Read32(bytes, optional + 116 + 8 * kClrDirectory, &image.clr_size);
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

namespace {

// A .NET header whose flags say the image holds IL only. An image whose header cannot
// be read counts as native: the loader decides then, not the packer.
bool IsIlOnlyAssembly(const std::string& bytes, const PeImage& image) {
  if (image.clr_rva == 0) return false;
  auto header = RvaToOffset(image, image.clr_rva);
  std::uint32_t flags = 0;
  return header && Read32(bytes, *header + kClrFlagsOffset, &flags) && (flags & kClrIlOnly) != 0;
}

}  // namespace

MainEntryCheck CheckMainEntry(const std::string& bytes, const std::string& name) {
  MainEntryCheck check;
  auto image = ParsePeImage(bytes);
  if (!image) {
    check.problem = "is not a Windows executable file (no PE header)";
    return check;
  }
  if (image->machine != kMachineAmd64 || image->optional_magic != kPe32PlusMagic) {
    check.problem = "is not a 64-bit x86-64 (PE32+) image";
    return check;
  }
  if (image->characteristics & kImageFileDll) {
    auto names = ExportedNames(bytes, *image);
    if (std::find(names.begin(), names.end(), "run_code") == names.end()) check.problem = "does not export run_code";
    return check;
  }
  check.kind = MainKind::kProgram;
  // The launcher starts the file by its name in the unpacked folder; a program under
  // another extension is more likely a DLL whose flag was lost than a real program.
  if (!EndsWithExe(name)) {
    check.problem = "is not a DLL, and a program as main entry must be named *.exe (it is \"" + name + "\")";
  } else if (image->subsystem != kSubsystemWindowsGui && image->subsystem != kSubsystemWindowsConsole) {
    check.problem = "is a program for subsystem " + std::to_string(image->subsystem) +
                    ", not a Windows GUI or console program";
  } else if (IsIlOnlyAssembly(bytes, *image)) {
    check.problem = "is a .NET assembly of IL only, not a native x86-64 program";
  }
  return check;
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".exe";
}

}  // namespace onefile
