// The packer's one model of a PE image: the headers of a PE/COFF file parsed once into
// typed fields, every offset and size checked against the bytes there are, and the
// section data reached only through bounds-checked look-ups. The main-entry check, the
// launcher template reader and the reader of packed launchers all read images through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace onefile {

// Named field offsets of the headers, as the PE/COFF format defines them.
namespace pe {
// The DOS header, and the field in it that leads to the "PE\0\0" signature.
inline constexpr std::size_t kDosHeaderSize = 0x40;
inline constexpr std::size_t kDosNewHeader = 0x3C;
// The COFF file header, from the signature.
inline constexpr std::uint32_t kCoffMachine = 4;
inline constexpr std::uint32_t kCoffSectionCount = 6;
inline constexpr std::uint32_t kCoffSymbolTable = 12;
inline constexpr std::uint32_t kCoffSymbolCount = 16;
inline constexpr std::uint32_t kCoffOptionalSize = 20;
inline constexpr std::uint32_t kCoffCharacteristics = 22;
inline constexpr std::uint32_t kCoffHeaderEnd = 24;
// The PE32+ optional header, from its start.
inline constexpr std::uint32_t kOptMagic = 0;
inline constexpr std::uint32_t kOptInitializedData = 8;
inline constexpr std::uint32_t kOptSectionAlignment = 32;
inline constexpr std::uint32_t kOptFileAlignment = 36;
inline constexpr std::uint32_t kOptSizeOfImage = 56;
inline constexpr std::uint32_t kOptSizeOfHeaders = 60;
inline constexpr std::uint32_t kOptChecksum = 64;
inline constexpr std::uint32_t kOptSubsystem = 68;
inline constexpr std::uint32_t kOptDllCharacteristics = 70;
inline constexpr std::uint32_t kOptDirectoryCount = 108;
inline constexpr std::uint32_t kOptDirectories = 112;
inline constexpr std::uint32_t kDirectoryEntrySize = 8;
// Data directory indexes.
inline constexpr std::uint32_t kExportDirectory = 0;
inline constexpr std::uint32_t kResourceDirectory = 2;
inline constexpr std::uint32_t kCertificateDirectory = 4;
inline constexpr std::uint32_t kClrDirectory = 14;
// A section header.
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kSectionNameSize = 8;
inline constexpr std::uint32_t kSecVirtualSize = 8;
inline constexpr std::uint32_t kSecAddress = 12;
inline constexpr std::uint32_t kSecRawSize = 16;
inline constexpr std::uint32_t kSecRawOffset = 20;
inline constexpr std::uint32_t kSecCharacteristics = 36;
}  // namespace pe

inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;
inline constexpr std::uint16_t kImageFileDll = 0x2000;
inline constexpr std::uint16_t kSubsystemWindowsGui = 2;
inline constexpr std::uint16_t kSubsystemWindowsConsole = 3;

struct PeSection {
  std::string name;                  // up to the first NUL of its 8 bytes
  std::uint32_t header_offset = 0;   // file offset of its section header
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;
};

struct PeDataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct PeImage {
  std::string_view bytes;                 // the whole file; it must outlive this view
  std::uint32_t signature = 0;            // file offset of "PE\0\0"
  std::uint32_t optional_header = 0;      // file offset of the optional header
  std::uint32_t section_table = 0;        // file offset of the first section header
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint32_t symbol_table = 0;
  std::uint32_t symbol_count = 0;
  std::uint16_t optional_size = 0;
  std::uint16_t optional_magic = 0;       // 0 when the optional header is too short for it
  // The fields below are read only from a PE32+ optional header whose fixed part is
  // there (pe32plus); they stay 0 otherwise.
  bool pe32plus = false;
  std::uint16_t subsystem = 0;
  std::uint16_t dll_characteristics = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t directory_count = 0;      // NumberOfRvaAndSizes as the header says
  std::vector<PeDataDirectory> directories;  // those that the optional header holds
  std::vector<PeSection> sections;        // in header order

  // The data directory index; zero when the header holds none there.
  PeDataDirectory Directory(std::uint32_t index) const;

  // The first section named name; nullptr when there is none.
  const PeSection* FindSection(std::string_view name) const;

  // The file's bytes of section's raw data, cut short where the file ends.
  std::string_view RawData(const PeSection& section) const;

  // The file's bytes from rva to the end of the raw data of the section holding it (cut
  // short where the file ends); empty when rva lies in no section's raw data.
  std::string_view BytesFrom(std::uint32_t rva) const;

  // The length bytes at rva, all inside one section's raw data and the file; nothing
  // when they are not, or when rva itself is not (also for length 0).
  std::optional<std::string_view> BytesAt(std::uint32_t rva, std::uint64_t length) const;

  // Section indexes by ascending virtual address, for look-ups in logarithmic time.
  std::vector<std::uint16_t> by_address;
};

// Parses the headers of bytes: DOS header, signature, COFF header, optional header and
// section table, each checked to lie inside bytes. Nothing when they are not a PE image
// or reach past the end of bytes; problem (when given) then says which.
std::optional<PeImage> ParsePeImage(std::string_view bytes, std::string* problem = nullptr);
// The view must not outlive its bytes.
std::optional<PeImage> ParsePeImage(std::string&& bytes, std::string* problem = nullptr) = delete;

// The 32-bit little-endian number at view[at]; 0 where the view is too short.
std::uint32_t Read32(std::string_view view, std::size_t at);

}  // namespace onefile
