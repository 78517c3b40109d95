// Both readers find the image descriptor the same way: the section of its name, whose
// raw data holds the descriptor's magic and layout.
#include "packer/launcher_image.h"

#include <cstddef>

#include "base/image_descriptor.h"
#include "packer/errors.h"
#include "packer/files.h"
#include "packer/le_bytes.h"
#include "packer/utf16.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// The file alignments the PE format allows.
constexpr std::uint32_t kSmallestFileAlignment = 512;
constexpr std::uint32_t kLargestFileAlignment = 65536;

// The end of the last address an image can have.
constexpr std::uint64_t kLargestImage = 1ull << 32;

// Subtracting 1 flips the lowest set bit and those below it, so the AND is 0 only when a single
// bit was set: 4096 & 4095 is 0, but 4608 & 4607 is 4096. Zero would pass that test and is
// excluded first.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Rounds up to a multiple: 0x6234 with alignment 0x1000 gives 0x7000, and 0x7000 stays. The
// alignment must not be zero. Callers widen to 64 bits before adding address and size, so the sum
// cannot wrap.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The descriptor field at offset (offsetof(image_descriptor, ...)), of count bytes.
std::uint64_t Field(std::string_view descriptor, std::size_t offset, int count) {
  // ReadLe checks no bounds; the field is there because DescriptorBytes hands out only views of
  // the full IMAGE_DESCRIPTOR_SIZE.
  return ReadLe(descriptor, offset, count);
}

bool HasDescriptorMagic(std::string_view descriptor) {
  return descriptor.substr(0, IMAGE_DESCRIPTOR_MAGIC_SIZE) ==
         std::string_view(IMAGE_DESCRIPTOR_MAGIC, IMAGE_DESCRIPTOR_MAGIC_SIZE);
}

// The descriptor's bytes in image: nothing without its section, or when the section's
// raw data is too short to hold it.
std::optional<std::string_view> DescriptorBytes(const PeImage& image) {
  const PeSection* section = image.FindSection(IMAGE_DESCRIPTOR_SECTION);
  if (!section) return std::nullopt;
  std::string_view raw = image.RawData(*section);
  // Longer raw data is normal, since sections are padded to the file alignment; the view is cut to
  // the descriptor alone.
  if (raw.size() < IMAGE_DESCRIPTOR_SIZE) return std::nullopt;
  return raw.substr(0, IMAGE_DESCRIPTOR_SIZE);
}

// The NUL-terminated UTF-16 text at rva, as UTF-8; nothing when it is not ended inside
// its section's raw data.
std::optional<std::string> TextAt(const PeImage& image, std::uint32_t rva) {
  std::string_view bytes = image.BytesFrom(rva);
  std::u16string units;
  // Testing i + 1 keeps the two-byte read inside the view, passes over an odd last byte and ends
  // at once on empty bytes.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(ReadLe(bytes, i, 2));
    if (unit == 0) return Utf16ToUtf8(units);
    units.push_back(unit);
  }
  return std::nullopt;
}

}  // namespace

LauncherTemplate ReadLauncherTemplate(const fs::path& path) {
  return ParseLauncherTemplate(ReadWholeFile(path, FileOrigin::kKit), path.string());
}

// The checks build on each other, so their order matters: alignments are proved nonzero before
// AlignUp divides by them, and section ends are bounded before they are narrowed to 32 bits. The
// descriptor comes last, once the file's layout is known to be sound.
LauncherTemplate ParseLauncherTemplate(std::string bytes, const std::string& origin) {
  LauncherTemplate t;
  t.origin = origin;
  t.bytes = std::move(bytes);
  // Returns the error instead of throwing it, so each check shows its own throw and the end of
  // control there.
  auto refuse = [&](const std::string& why) -> ToolError {
    return ToolError("launcher template " + t.origin + ": " + why);
  };
  std::string problem;
  auto image = ParsePeImage(t.bytes, &problem);
  if (!image) throw refuse("not a PE image: " + problem);
  if (image->machine != kMachineAmd64 || !image->pe32plus) throw refuse("not a 64-bit x86-64 (PE32+) image");
  if (image->symbol_table != 0 || image->symbol_count != 0) throw refuse("carries a symbol table (link it with -s)");
  // The certificate entry has index 4 in the PE format, so at least five directories are needed;
  // the resource entry, index 2, then exists as well.
  if (image->directories.size() <= pe::kCertificateDirectory) throw refuse("has too few data directories");
  if (image->Directory(pe::kResourceDirectory).rva != 0) throw refuse("already has resources");
  // A signature covers the file's contents, so filling the template would make it invalid.
  if (image->Directory(pe::kCertificateDirectory).rva != 0) throw refuse("is signed; sign the packed launcher instead");

  t.optional_header = image->optional_header;
  t.section_table = image->section_table;
  t.section_count = static_cast<std::uint16_t>(image->sections.size());
  t.section_alignment = image->section_alignment;
  t.file_alignment = image->file_alignment;
  if (t.section_alignment == 0 || t.file_alignment == 0) throw refuse("has no section or file alignment");
  // What the loader requires, and what the writer's arithmetic relies on.
  if (!IsPowerOfTwo(t.file_alignment) || t.file_alignment < kSmallestFileAlignment ||
      t.file_alignment > kLargestFileAlignment) {
    throw refuse("its file alignment " + std::to_string(t.file_alignment) + " is no power of two from 512 to 65536");
  }
  if (!IsPowerOfTwo(t.section_alignment) || t.section_alignment < t.file_alignment) {
    throw refuse("its section alignment " + std::to_string(t.section_alignment) +
                 " is no power of two at least its file alignment " + std::to_string(t.file_alignment));
  }
  // The header size must be bounded here because it is the starting value of end_of_sections and a
  // limit for the section table below.
  if (image->size_of_headers > t.bytes.size()) {
    throw refuse("its headers (" + std::to_string(image->size_of_headers) + " bytes) reach past the end of the file (" +
                 std::to_string(t.bytes.size()) + " bytes)");
  }
  for (const PeSection& s : image->sections) {
    // An end of exactly 4 GiB is refused too, because it would become 0 in the 32-bit next_rva:
    // address 0xFFFFF000 with size 0x1000 ends at 0x100000000.
    if (AlignUp(std::uint64_t{s.virtual_address} + s.virtual_size, t.section_alignment) >= kLargestImage) {
      throw refuse("its section " + Quoted(s.name) + " reaches 4 GiB, the end of a Windows image's addresses");
    }
    // A section without raw data, such as zero-initialised memory, takes no bytes in the file, so
    // its raw offset means nothing and is passed over here and below.
    if (s.raw_size > 0 && std::uint64_t{s.raw_offset} + s.raw_size > t.bytes.size()) {
      throw refuse("the data of its section " + Quoted(s.name) + " reaches past the end of the file (" +
                   std::to_string(t.bytes.size()) + " bytes): the file is cut short");
    }
  }

  std::uint64_t end_of_sections = image->size_of_headers;
  std::uint64_t first_raw = t.bytes.size();
  // Takes the maximum and minimum over all sections, so the result does not depend on their order
  // in the table.
  for (const PeSection& s : image->sections) {
    std::uint64_t end = AlignUp(std::uint64_t{s.virtual_address} + s.virtual_size, t.section_alignment);
    if (end > t.next_rva) t.next_rva = static_cast<std::uint32_t>(end);
    if (s.raw_size > 0) {
      end_of_sections = std::max<std::uint64_t>(end_of_sections, std::uint64_t{s.raw_offset} + s.raw_size);
      first_raw = std::min<std::uint64_t>(first_raw, s.raw_offset);
    }
  }
  // No section reaches past the file's end by now, so a difference can only mean extra bytes
  // behind the last one.
  if (end_of_sections != t.bytes.size()) throw refuse("has bytes after its last section");
  // With this, data appended at the file's end starts on an aligned offset without padding.
  if (t.bytes.size() % t.file_alignment != 0) throw refuse("does not end on its file alignment");
  // Section headers are 40 bytes each: a table at 392 with 6 sections needs 392 + 40 * 8 = 712
  // bytes. That must fit in the declared headers and also end before the first section's data, or
  // new headers would overwrite it.
  std::uint64_t table_end = std::uint64_t{t.section_table} + pe::kSectionHeaderSize * (t.section_count + 2u);
  if (table_end > image->size_of_headers || table_end > first_raw) throw refuse("has no room for two more section headers");

  auto descriptor = DescriptorBytes(*image);
  if (!descriptor) {
    throw refuse("has no image descriptor (section " IMAGE_DESCRIPTOR_SECTION "); it is not a onefile launcher template");
  }
  // FindSection cannot come back empty here, as DescriptorBytes has just found the same section.
  // The descriptor starts at the first raw byte, so the section's file offset is its own.
  t.descriptor_offset = image->FindSection(IMAGE_DESCRIPTOR_SECTION)->raw_offset;
  if (!HasDescriptorMagic(*descriptor)) throw refuse("its " IMAGE_DESCRIPTOR_SECTION " section holds no image descriptor");
  std::uint64_t layout = Field(*descriptor, offsetof(image_descriptor, layout), 4);
  std::uint64_t size = Field(*descriptor, offsetof(image_descriptor, descriptor_size), 4);
  // The offsets used on the descriptor come from this packer's own struct, so another layout or
  // size would make them point at the wrong fields.
  if (layout != IMAGE_DESCRIPTOR_LAYOUT || size != IMAGE_DESCRIPTOR_SIZE) {
    throw refuse("image descriptor layout " + std::to_string(layout) + " (" + std::to_string(size) +
                 " bytes); this onefile-pack writes layout " + std::to_string(IMAGE_DESCRIPTOR_LAYOUT) + " (" +
                 std::to_string(IMAGE_DESCRIPTOR_SIZE) + " bytes): use the template of the same kit");
  }
  // One nonzero byte from payload_rva to the end is enough to refuse, so a launcher cannot be
  // packed a second time.
  for (std::size_t at = offsetof(image_descriptor, payload_rva); at < IMAGE_DESCRIPTOR_SIZE; ++at) {
    if ((*descriptor)[at] != '\0') throw refuse("its image descriptor is already filled: a packed launcher, not a template");
  }
  return t;
}

// Keeps two outcomes apart: nothing when the image does not present itself as a filled launcher,
// InputError when it does but a piece is damaged. The payload and pixels are views, so the image's
// bytes must outlive the result; the texts are copies.
std::optional<PackedLauncher> ReadPackedLauncher(const PeImage& image) {
  // A download stopped early keeps its headers: say so rather than find no payload.
  for (const PeSection& s : image.sections) {
    if (s.raw_size > 0 && std::uint64_t{s.raw_offset} + s.raw_size > image.bytes.size()) {
      throw InputError("the file is cut short: its section " + Quoted(s.name) + " ends at byte " +
                       std::to_string(std::uint64_t{s.raw_offset} + s.raw_size) + ", the file after " +
                       std::to_string(image.bytes.size()));
    }
  }
  auto descriptor = DescriptorBytes(image);
  if (!descriptor || !HasDescriptorMagic(*descriptor) ||
      Field(*descriptor, offsetof(image_descriptor, layout), 4) != IMAGE_DESCRIPTOR_LAYOUT) {
    return std::nullopt;
  }
  auto field32 = [&](std::size_t offset) { return static_cast<std::uint32_t>(Field(*descriptor, offset, 4)); };
  std::uint32_t payload_rva = field32(offsetof(image_descriptor, payload_rva));
  // Address zero is the unfilled state that ParseLauncherTemplate demands, so a bare template
  // counts as holding no payload.
  if (payload_rva == 0) return std::nullopt;
  auto payload = image.BytesAt(payload_rva, Field(*descriptor, offsetof(image_descriptor, payload_size), 8));
  if (!payload) return std::nullopt;

  PackedLauncher launcher;
  launcher.payload = *payload;
  launcher.settings = DecodeSettings(field32(offsetof(image_descriptor, settings)));
  launcher.console_subsystem = image.subsystem == kSubsystemWindowsConsole;
  // Address zero stands for the default spec; target_spec and digest then stay empty, whatever the
  // cached bit says.
  if (std::uint32_t spec_rva = field32(offsetof(image_descriptor, target_spec_rva)); spec_rva != 0) {
    auto spec = TextAt(image, spec_rva);
    if (!spec) throw InputError("the target directory spec does not lie inside the file");
    launcher.target_spec = *spec;
    if (launcher.settings.cached) {
      auto digest = TextAt(image, field32(offsetof(image_descriptor, digest_rva)));
      if (!digest) throw InputError("the payload digest does not lie inside the file");
      launcher.digest = *digest;
    }
  }
  if (std::uint32_t splash_rva = field32(offsetof(image_descriptor, splash_rva)); splash_rva != 0) {
    launcher.splash_width = field32(offsetof(image_descriptor, splash_width));
    launcher.splash_height = field32(offsetof(image_descriptor, splash_height));
    launcher.splash_timeout = field32(offsetof(image_descriptor, splash_timeout));
    // Four bytes for each pixel: 640 x 400 needs 1,024,000 bytes, all of which must lie in the
    // file.
    auto pixels = image.BytesAt(splash_rva, std::uint64_t{launcher.splash_width} * launcher.splash_height * 4);
    if (!pixels) throw InputError("the splash picture does not lie inside the file");
    launcher.splash_pixels = *pixels;
  }
  return launcher;
}

}  // namespace onefile
