// Import and delay-load descriptors, read in place. The PE model keeps the data
// directories of PE32+ images only; a 32-bit image bundled beside them (a helper, a
// 32-bit plug-in host) is read here from its own optional header layout.
#include "packer/pe_imports.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>


namespace onefile {
namespace {

// Data directory indexes of the two tables.
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kDelayImportDirectory = 13;
// Where the data directories and the image base lie in each optional header.
constexpr std::uint32_t kPe32DirectoryCount = 92;
constexpr std::uint32_t kPe32Directories = 96;

// IMAGE_IMPORT_DESCRIPTOR: 20 bytes, the DLL name's RVA at 12.
constexpr std::uint32_t kImportDescriptorSize = 20;
constexpr std::uint32_t kImportName = 12;
// The delay-load descriptor: 32 bytes, the name's RVA at 4. (The first delay-load
// tables of 32-bit images held virtual addresses; linkers since 2000 write RVAs, and
// 64-bit images never had the old form, so an address is read as an RVA.)
constexpr std::uint32_t kDelayDescriptorSize = 32;
constexpr std::uint32_t kDelayName = 4;

// More descriptors than this is a damaged table, not a real image.
constexpr std::uint32_t kMaxDescriptors = 1u << 16;
// The longest file name Windows keeps in a folder.
constexpr std::size_t kMaxDllName = 255;

struct Tables {
  PeDataDirectory imports;
  PeDataDirectory delay_imports;
};

Tables TablesOf(const PeImage& image) {
  Tables tables;
  const std::string_view optional = image.bytes.substr(image.optional_header, image.optional_size);
  if (image.pe32plus) {
    tables.imports = image.Directory(kImportDirectory);
    tables.delay_imports = image.Directory(kDelayImportDirectory);
  } else if (image.optional_magic == kPe32Magic && optional.size() >= kPe32Directories) {
    auto directory = [&](std::uint32_t index) {
      const std::uint64_t at = kPe32Directories + std::uint64_t{pe::kDirectoryEntrySize} * index;
      if (index >= Read32(optional, kPe32DirectoryCount) || at + pe::kDirectoryEntrySize > optional.size()) {
        return PeDataDirectory{};
      }
      return PeDataDirectory{Read32(optional, at), Read32(optional, at + 4)};
    };
    tables.imports = directory(kImportDirectory);
    tables.delay_imports = directory(kDelayImportDirectory);
  }
  return tables;
}

// The size bytes of descriptor number index of the table at rva, when they are all
// inside one section's data.
std::optional<std::string_view> DescriptorAt(const PeImage& image, std::uint32_t rva, std::uint32_t index,
                                             std::uint32_t size) {
  const std::uint64_t at = std::uint64_t{rva} + std::uint64_t{index} * size;
  if (at > UINT32_MAX) return std::nullopt;
  return image.BytesAt(static_cast<std::uint32_t>(at), size);
}

// The NUL-ended name at rva, when it is all inside one section's data.
std::optional<std::string> NameAt(const PeImage& image, std::uint32_t rva) {
  std::string_view from = image.BytesFrom(rva);
  std::size_t end = from.substr(0, kMaxDllName + 1).find('\0');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  return std::string(from.substr(0, end));
}

void AddOnce(std::vector<std::string>& names, std::string name) {
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const std::string key = lower(name);
  for (const std::string& known : names) {
    if (lower(known) == key) return;
  }
  names.push_back(std::move(name));
}

}  // namespace

std::vector<std::string> ImportedDllNames(const PeImage& image) {
  std::vector<std::string> names;
  const Tables tables = TablesOf(image);
  if (tables.imports.rva != 0) {
    for (std::uint32_t i = 0; i < kMaxDescriptors; ++i) {
      auto descriptor = DescriptorAt(image, tables.imports.rva, i, kImportDescriptorSize);
      if (!descriptor) break;
      const std::uint32_t name_rva = Read32(*descriptor, kImportName);
      if (name_rva == 0) break;
      if (auto name = NameAt(image, name_rva)) AddOnce(names, std::move(*name));
    }
  }
  if (tables.delay_imports.rva != 0) {
    for (std::uint32_t i = 0; i < kMaxDescriptors; ++i) {
      auto descriptor = DescriptorAt(image, tables.delay_imports.rva, i, kDelayDescriptorSize);
      if (!descriptor) break;
      const std::uint32_t name_rva = Read32(*descriptor, kDelayName);
      if (name_rva == 0) break;
      if (auto name = NameAt(image, name_rva)) AddOnce(names, std::move(*name));
    }
  }
  return names;
}

}  // namespace onefile
