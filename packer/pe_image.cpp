// PE header parsing: every field is read from bytes known to be there, so a cut-short or
// forged file gives a refusal and never a read past its end.
#include "packer/pe_image.h"

#include <algorithm>
#include <cstring>

#include "packer/le_bytes.h"

namespace onefile {

// Turns the raw bytes of a PE file into a PeImage and answers look-ups by directory index, section
// name or address on it. ParsePeImage goes through the headers in file order, checking that each
// one fits before reading it, because each gives the place or size of the next. It copies header
// fields but only views the file's bytes, so the look-ups return views into the caller's buffer.
// BytesAt builds on BytesFrom, which finds the section through by_address and takes its data from
// RawData.
std::uint32_t Read32(std::string_view view, std::size_t at) {
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (at > view.size() || view.size() - at < 4) return 0;
  return static_cast<std::uint32_t>(ReadLe(view, at, 4));
}

// Tested against the parsed entries, not directory_count, which is the header's own claim and may
// be larger.
PeDataDirectory PeImage::Directory(std::uint32_t index) const {
  return index < directories.size() ? directories[index] : PeDataDirectory{};
}

// The pointer leads into sections, so it is good only while that vector lives unchanged.
const PeSection* PeImage::FindSection(std::string_view name) const {
  for (const PeSection& section : sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

std::string_view PeImage::RawData(const PeSection& section) const {
  // Cut short at the file's end, but never a view that points elsewhere than into bytes.
  return bytes.substr(std::min<std::size_t>(section.raw_offset, bytes.size()), section.raw_size);
}

// With a section at 0x1000 and raw_size 0x200, rva 0x1010 gives the 0x1F0 bytes from offset 0x10.
std::string_view PeImage::BytesFrom(std::uint32_t rva) const {
  // The last section that starts at or below rva; the loader requires ascending
  // addresses, so in an image it can load that is the only one that can hold it.
  auto after = std::upper_bound(by_address.begin(), by_address.end(), rva,
                                [&](std::uint32_t value, std::uint16_t i) { return value < sections[i].virtual_address; });
  if (after == by_address.begin()) return {};
  const PeSection& section = sections[*(after - 1)];
  // Cannot wrap: upper_bound left only sections starting at or below rva before after.
  std::uint32_t inside = rva - section.virtual_address;
  // An address past the raw data has no bytes in the file, even if virtual_size covers it.
  if (inside >= section.raw_size) return {};
  return RawData(section).substr(std::min<std::size_t>(inside, RawData(section).size()));
}

std::optional<std::string_view> PeImage::BytesAt(std::uint32_t rva, std::uint64_t length) const {
  // Compared in 64 bits, before length is narrowed for substr.
  std::string_view from = BytesFrom(rva);
  // Also for no bytes at all: an address outside every section's data is no place.
  if (from.empty() || length > from.size()) return std::nullopt;
  return from.substr(0, static_cast<std::size_t>(length));
}

std::optional<PeImage> ParsePeImage(std::string_view bytes, std::string* problem) {
  auto refuse = [&](const char* why) -> std::optional<PeImage> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (bytes.size() < pe::kDosHeaderSize || bytes.substr(0, 2) != "MZ") return refuse("no DOS header (\"MZ\")");
  PeImage image;
  image.bytes = bytes;
  // Held in 64 bits so that adding kCoffHeaderEnd to an offset near 0xFFFFFFFF cannot wrap past
  // the check.
  std::uint64_t signature = Read32(bytes, pe::kDosNewHeader);
  if (signature + pe::kCoffHeaderEnd > bytes.size()) return refuse("its PE header lies past the end of the file");
  if (bytes.substr(signature, 4) != std::string_view("PE\0\0", 4)) return refuse("no PE signature");
  image.signature = static_cast<std::uint32_t>(signature);
  // Reads without a check of its own; the test of signature above already covers the whole COFF
  // header.
  auto coff = [&](std::uint32_t field, int count) {
    return static_cast<std::uint32_t>(ReadLe(bytes, image.signature + field, count));
  };
  image.machine = static_cast<std::uint16_t>(coff(pe::kCoffMachine, 2));
  const std::uint32_t section_count = coff(pe::kCoffSectionCount, 2);
  image.symbol_table = coff(pe::kCoffSymbolTable, 4);
  image.symbol_count = coff(pe::kCoffSymbolCount, 4);
  image.optional_size = static_cast<std::uint16_t>(coff(pe::kCoffOptionalSize, 2));
  image.characteristics = static_cast<std::uint16_t>(coff(pe::kCoffCharacteristics, 2));
  image.optional_header = image.signature + pe::kCoffHeaderEnd;
  if (std::uint64_t{image.optional_header} + image.optional_size > bytes.size()) {
    return refuse("its optional header reaches past the end of the file");
  }

  const std::string_view optional = bytes.substr(image.optional_header, image.optional_size);
  auto field = [&](std::uint32_t at, int count) { return static_cast<std::uint32_t>(ReadLe(optional, at, count)); };
  if (optional.size() >= 2) image.optional_magic = static_cast<std::uint16_t>(field(pe::kOptMagic, 2));
  // A shorter or different optional header is not refused; pe32plus just stays false.
  if (image.optional_magic == kPe32PlusMagic && optional.size() >= pe::kOptDirectories) {
    image.pe32plus = true;
    image.subsystem = static_cast<std::uint16_t>(field(pe::kOptSubsystem, 2));
    image.dll_characteristics = static_cast<std::uint16_t>(field(pe::kOptDllCharacteristics, 2));
    image.section_alignment = field(pe::kOptSectionAlignment, 4);
    image.file_alignment = field(pe::kOptFileAlignment, 4);
    image.size_of_headers = field(pe::kOptSizeOfHeaders, 4);
    image.size_of_image = field(pe::kOptSizeOfImage, 4);
    image.directory_count = field(pe::kOptDirectoryCount, 4);
    // Whole entries that fit after the fixed part: an optional header of 240 bytes leaves (240 -
    // 112) / 8 = 16.
    const std::uint64_t room = (optional.size() - pe::kOptDirectories) / pe::kDirectoryEntrySize;
    const std::uint64_t count = std::min<std::uint64_t>(image.directory_count, room);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t at = pe::kOptDirectories + pe::kDirectoryEntrySize * i;
      image.directories.push_back({field(at, 4), field(at + 4, 4)});
    }
  }

  image.section_table = image.optional_header + image.optional_size;
  // Checks the whole table at once, so the loop's reads need no checks; where a section's raw data
  // lies is left to RawData.
  if (std::uint64_t{image.section_table} + std::uint64_t{pe::kSectionHeaderSize} * section_count > bytes.size()) {
    return refuse("its section table reaches past the end of the file");
  }
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint32_t at = image.section_table + pe::kSectionHeaderSize * i;
    PeSection section;
    std::string_view name = bytes.substr(at, pe::kSectionNameSize);
    // A name filling all 8 bytes has no NUL; find then gives npos, and min keeps the full 8.
    section.name = std::string(name.substr(0, std::min(name.find('\0'), name.size())));
    section.header_offset = at;
    section.virtual_size = static_cast<std::uint32_t>(ReadLe(bytes, at + pe::kSecVirtualSize, 4));
    section.virtual_address = static_cast<std::uint32_t>(ReadLe(bytes, at + pe::kSecAddress, 4));
    section.raw_size = static_cast<std::uint32_t>(ReadLe(bytes, at + pe::kSecRawSize, 4));
    section.raw_offset = static_cast<std::uint32_t>(ReadLe(bytes, at + pe::kSecRawOffset, 4));
    image.sections.push_back(section);
    // The index fits 16 bits because section_count was read from a 2-byte field.
    image.by_address.push_back(static_cast<std::uint16_t>(i));
  }
  // BytesFrom's binary search needs this order; among sections with equal addresses, header order
  // stays and the last one is found.
  std::stable_sort(image.by_address.begin(), image.by_address.end(), [&](std::uint16_t a, std::uint16_t b) {
    return image.sections[a].virtual_address < image.sections[b].virtual_address;
  });
  return image;
}

}  // namespace onefile
