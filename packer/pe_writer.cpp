// The PE writer. The template's bytes are kept as they are, except the header fields
// that two more sections change and the image descriptor; the new sections follow the
// last one, so no address inside the template moves and no relocation changes.
#include "packer/pe_writer.h"
#include "packer/le_bytes.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "packer/payload_writer.h"
#include "base/image_descriptor.h"
#include "packer/payload_reader.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// COFF file header fields, from the "PE\0\0" signature.
constexpr std::uint32_t kCoffMachine = 4;
constexpr std::uint32_t kCoffSectionCount = 6;
constexpr std::uint32_t kCoffSymbolTable = 12;
constexpr std::uint32_t kCoffSymbolCount = 16;
constexpr std::uint32_t kCoffOptionalSize = 20;
constexpr std::uint32_t kCoffHeaderEnd = 24;

// PE32+ optional header fields.
constexpr std::uint32_t kOptMagic = 0;
constexpr std::uint32_t kOptInitializedData = 8;
constexpr std::uint32_t kOptSectionAlignment = 32;
constexpr std::uint32_t kOptFileAlignment = 36;
constexpr std::uint32_t kOptSizeOfImage = 56;
constexpr std::uint32_t kOptSizeOfHeaders = 60;
constexpr std::uint32_t kOptChecksum = 64;
constexpr std::uint32_t kOptSubsystem = 68;
constexpr std::uint32_t kOptDirectoryCount = 108;
constexpr std::uint32_t kOptDirectories = 112;
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kCertificateDirectory = 4;

// Section header fields.
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSecVirtualSize = 8;
constexpr std::uint32_t kSecAddress = 12;
constexpr std::uint32_t kSecRawSize = 16;
constexpr std::uint32_t kSecRawOffset = 20;
constexpr std::uint32_t kSecCharacteristics = 36;

// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ: read-only initialised data.
constexpr std::uint32_t kReadOnlyData = 0x40000040u;

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kPe32Plus = 0x20B;
constexpr std::uint16_t kSubsystemConsole = 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI

// The stored payload starts on this boundary inside its section.
constexpr std::size_t kPayloadAlignment = 16;

// Bytes of the payload file copied per step.
constexpr std::size_t kCopyChunk = 1 << 20;

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

struct SectionHeader {
  std::string name;
  std::uint32_t virtual_size, address, raw_size, raw_offset;
};

SectionHeader SectionAt(std::string_view bytes, std::size_t at) {
  std::string name(bytes.substr(at, 8));
  name.resize(std::strlen(name.c_str()));
  auto field = [&](std::uint32_t offset) { return static_cast<std::uint32_t>(ReadLe(bytes, at + offset, 4)); };
  return {name, field(kSecVirtualSize), field(kSecAddress), field(kSecRawSize), field(kSecRawOffset)};
}

// The headers of a PE32+ image, bounds-checked; nothing when bytes are not one.
struct Headers {
  std::uint32_t signature, optional, section_table;
  std::uint16_t section_count;
};

std::optional<Headers> ReadHeaders(std::string_view bytes) {
  if (bytes.size() < 0x40 || bytes.substr(0, 2) != "MZ") return std::nullopt;
  std::uint32_t pe = ReadLe(bytes, 0x3C, 4);
  if (std::uint64_t{pe} + kCoffHeaderEnd + kOptDirectories > bytes.size()) return std::nullopt;
  if (bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  Headers headers;
  headers.signature = pe;
  headers.optional = pe + kCoffHeaderEnd;
  headers.section_count = static_cast<std::uint16_t>(ReadLe(bytes, pe + kCoffSectionCount, 2));
  headers.section_table = headers.optional + ReadLe(bytes, pe + kCoffOptionalSize, 2);
  if (std::uint64_t{headers.section_table} + kSectionHeaderSize * headers.section_count > bytes.size()) return std::nullopt;
  return headers;
}

std::optional<std::uint64_t> FileOffsetOf(std::string_view bytes, const Headers& headers, std::uint32_t rva,
                                          std::uint64_t length) {
  for (std::uint16_t i = 0; i < headers.section_count; ++i) {
    SectionHeader s = SectionAt(bytes, headers.section_table + kSectionHeaderSize * i);
    if (rva >= s.address && rva - s.address < s.raw_size) {
      std::uint64_t inside = rva - s.address;
      if (length > s.raw_size - inside) return std::nullopt;
      return std::uint64_t{s.raw_offset} + inside;
    }
  }
  return std::nullopt;
}

// The PE checksum over bytes written in order, one piece at a time.
class ChecksumStream {
 public:
  void Add(std::string_view piece) {
    for (char c : piece) {
      std::uint32_t byte = static_cast<unsigned char>(c);
      sum_ += odd_ ? byte << 8 : byte;
      odd_ = !odd_;
    }
    length_ += piece.size();
    sum_ = Fold(sum_);
  }
  std::uint32_t Finish() const { return static_cast<std::uint32_t>(Fold(Fold(sum_)) + length_); }

 private:
  static std::uint64_t Fold(std::uint64_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
  }
  std::uint64_t sum_ = 0;
  std::uint64_t length_ = 0;
  bool odd_ = false;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The output, written once from start to end with its checksum taken on the way.
class OutputImage {
 public:
  explicit OutputImage(const fs::path& path) : path_(path), file_(std::fopen(path.string().c_str(), "wb")) {
    if (!file_) Fail("cannot create");
  }
  void Write(std::string_view piece) {
    checksum_.Add(piece);
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file_.get()) != piece.size()) Fail("cannot write");
  }
  void Zeros(std::uint64_t count) {
    static const std::string zeros(4096, '\0');
    while (count > 0) {
      std::size_t n = count < zeros.size() ? static_cast<std::size_t>(count) : zeros.size();
      Write(std::string_view(zeros).substr(0, n));
      count -= n;
    }
  }
  // Stores the checksum at offset (where zeros were written) and closes the file.
  void Finish(std::uint64_t checksum_offset) {
    std::string field(4, '\0');
    PutLe(field, 0, checksum_.Finish(), 4);
    if (std::fseek(file_.get(), static_cast<long>(checksum_offset), SEEK_SET) != 0 ||
        std::fwrite(field.data(), 1, 4, file_.get()) != 4) {
      Fail("cannot write");
    }
    if (std::fclose(file_.release()) != 0) Fail("cannot write");
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw ToolError(path_.string() + ": " + what + ": " + std::strerror(errno));
  }
  fs::path path_;
  File file_;
  ChecksumStream checksum_;
};

std::string WideZ(const std::string& utf8) {
  std::string out;
  for (char16_t unit : Utf8ToUtf16(utf8)) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out + std::string(2, '\0');
}

}  // namespace

LauncherTemplate ReadLauncherTemplate(const fs::path& path) {
  LauncherTemplate t;
  t.origin = path.string();
  auto refuse = [&](const std::string& why) -> ToolError {
    return ToolError("launcher template " + t.origin + ": " + why);
  };
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw refuse("cannot read");
    t.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string_view bytes = t.bytes;
  auto headers = ReadHeaders(bytes);
  if (!headers) throw refuse("not a PE image");
  std::uint32_t opt = headers->optional;
  if (ReadLe(bytes, headers->signature + kCoffMachine, 2) != kMachineAmd64 || ReadLe(bytes, opt + kOptMagic, 2) != kPe32Plus) {
    throw refuse("not a 64-bit x86-64 (PE32+) image");
  }
  std::uint32_t pe = headers->signature;
  if (ReadLe(bytes, pe + kCoffSymbolTable, 4) != 0 || ReadLe(bytes, pe + kCoffSymbolCount, 4) != 0) {
    throw refuse("carries a symbol table (link it with -s)");
  }
  if (ReadLe(bytes, opt + kOptDirectoryCount, 4) <= kCertificateDirectory) throw refuse("has too few data directories");
  auto directory = [&](std::uint32_t index) { return opt + kOptDirectories + 8 * index; };
  if (ReadLe(bytes, directory(kResourceDirectory), 4) != 0) throw refuse("already has resources");
  if (ReadLe(bytes, directory(kCertificateDirectory), 4) != 0) throw refuse("is signed; sign the packed launcher instead");

  t.optional_header = opt;
  t.section_table = headers->section_table;
  t.section_count = headers->section_count;
  t.section_alignment = ReadLe(bytes, opt + kOptSectionAlignment, 4);
  t.file_alignment = ReadLe(bytes, opt + kOptFileAlignment, 4);
  std::uint32_t size_of_headers = ReadLe(bytes, opt + kOptSizeOfHeaders, 4);
  if (t.section_alignment == 0 || t.file_alignment == 0) throw refuse("has no section or file alignment");

  std::uint64_t end_of_sections = size_of_headers;
  std::uint64_t first_raw = bytes.size();
  std::optional<SectionHeader> descriptor_section;
  for (std::uint16_t i = 0; i < t.section_count; ++i) {
    SectionHeader s = SectionAt(bytes, t.section_table + kSectionHeaderSize * i);
    std::uint64_t end = AlignUp(std::uint64_t{s.address} + s.virtual_size, t.section_alignment);
    if (end > t.next_rva) t.next_rva = static_cast<std::uint32_t>(end);
    if (s.raw_size > 0) {
      end_of_sections = std::max<std::uint64_t>(end_of_sections, std::uint64_t{s.raw_offset} + s.raw_size);
      first_raw = std::min<std::uint64_t>(first_raw, s.raw_offset);
    }
    if (s.name == IMAGE_DESCRIPTOR_SECTION) descriptor_section = s;
  }
  if (end_of_sections != bytes.size()) throw refuse("has bytes after its last section");
  if (bytes.size() % t.file_alignment != 0) throw refuse("does not end on its file alignment");
  std::uint64_t table_end = std::uint64_t{t.section_table} + kSectionHeaderSize * (t.section_count + 2u);
  if (table_end > size_of_headers || table_end > first_raw) throw refuse("has no room for two more section headers");

  if (!descriptor_section || descriptor_section->raw_size < IMAGE_DESCRIPTOR_SIZE) {
    throw refuse("has no image descriptor (section " IMAGE_DESCRIPTOR_SECTION "); it is not a onefile launcher template");
  }
  t.descriptor_offset = descriptor_section->raw_offset;
  std::string_view descriptor = bytes.substr(t.descriptor_offset, IMAGE_DESCRIPTOR_SIZE);
  if (descriptor.substr(0, IMAGE_DESCRIPTOR_MAGIC_SIZE) != std::string_view(IMAGE_DESCRIPTOR_MAGIC, IMAGE_DESCRIPTOR_MAGIC_SIZE)) {
    throw refuse("its " IMAGE_DESCRIPTOR_SECTION " section holds no image descriptor");
  }
  std::uint32_t layout = ReadLe(descriptor, offsetof(image_descriptor, layout), 4);
  std::uint32_t size = ReadLe(descriptor, offsetof(image_descriptor, descriptor_size), 4);
  if (layout != IMAGE_DESCRIPTOR_LAYOUT || size != IMAGE_DESCRIPTOR_SIZE) {
    throw refuse("image descriptor layout " + std::to_string(layout) + " (" + std::to_string(size) +
                 " bytes); this onefile-pack writes layout " + std::to_string(IMAGE_DESCRIPTOR_LAYOUT) + " (" +
                 std::to_string(IMAGE_DESCRIPTOR_SIZE) + " bytes): use the template of the same kit");
  }
  for (std::size_t at = offsetof(image_descriptor, payload_rva); at < IMAGE_DESCRIPTOR_SIZE; ++at) {
    if (descriptor[at] != '\0') throw refuse("its image descriptor is already filled: a packed launcher, not a template");
  }
  return t;
}

void WriteLauncher(const LauncherTemplate& t, const LauncherContents& contents, const fs::path& output) {
  std::error_code error;
  std::uint64_t payload_size = fs::file_size(contents.payload, error);
  if (error) throw ToolError(contents.payload.string() + ": " + error.message());

  // .rsrc first, then the payload section: strings (after one NUL unit, so that the
  // section starts with an empty text), then the payload on a 16-byte boundary.
  std::uint32_t rsrc_rva = t.next_rva;
  std::string rsrc = ResourceSection(rsrc_rva, contents.resources);
  std::uint64_t rsrc_raw = AlignUp(rsrc.size(), t.file_alignment);
  std::uint64_t payload_section_rva = AlignUp(std::uint64_t{rsrc_rva} + rsrc.size(), t.section_alignment);

  std::string head(2, '\0');
  std::uint64_t company_at = head.size();
  head += WideZ(contents.company);
  std::uint64_t product_at = head.size();
  head += WideZ(contents.product);
  std::uint64_t version_at = head.size();
  head += WideZ(contents.version);
  // The build settings, only where a build has them: a default build's bytes stay as
  // they were.
  std::uint64_t spec_at = 0, digest_at = 0, table_at = 0;
  if (!contents.run.target_spec.empty()) {
    spec_at = head.size();
    head += WideZ(contents.run.target_spec);
  }
  if (contents.run.cached) {
    digest_at = head.size();
    head += WideZ(contents.digest);
    head.resize(AlignUp(head.size(), 8), '\0');
    table_at = head.size();
    head += CheckTable(contents.checked, static_cast<std::uint32_t>(payload_section_rva + table_at));
  }
  head.resize(AlignUp(head.size(), kPayloadAlignment), '\0');
  std::uint64_t payload_section_size = head.size() + payload_size;
  std::uint64_t payload_raw = AlignUp(payload_section_size, t.file_alignment);
  std::uint64_t size_of_image = AlignUp(payload_section_rva + payload_section_size, t.section_alignment);
  if (size_of_image > 0xFFFFFFFFull || t.bytes.size() + rsrc_raw + payload_raw > 0xFFFFFFFFull) {
    throw InputError("payload of " + std::to_string(payload_size) + " bytes: too large for a Windows executable (4 GiB)");
  }

  std::string image = t.bytes;
  std::uint32_t opt = t.optional_header;
  PutLe(image, opt - kCoffHeaderEnd + kCoffSectionCount, t.section_count + 2u, 2);
  PutLe(image, opt + kOptInitializedData, ReadLe(image, opt + kOptInitializedData, 4) + rsrc_raw + payload_raw, 4);
  PutLe(image, opt + kOptSizeOfImage, size_of_image, 4);
  PutLe(image, opt + kOptChecksum, 0, 4);
  // The console form differs from the template in this one header field: the loader
  // then gives the launcher its starter's console, or a new one, before it runs.
  if (contents.console) PutLe(image, opt + kOptSubsystem, kSubsystemConsole, 2);
  PutLe(image, opt + kOptDirectories + 8 * kResourceDirectory, rsrc_rva, 4);
  PutLe(image, opt + kOptDirectories + 8 * kResourceDirectory + 4, rsrc.size(), 4);

  auto add_section = [&](std::uint32_t index, const char* name, std::uint64_t rva, std::uint64_t virtual_size,
                         std::uint64_t raw_offset, std::uint64_t raw_size) {
    std::size_t at = t.section_table + kSectionHeaderSize * index;
    std::memset(&image[at], 0, kSectionHeaderSize);
    std::memcpy(&image[at], name, std::strlen(name));
    PutLe(image, at + kSecVirtualSize, virtual_size, 4);
    PutLe(image, at + kSecAddress, rva, 4);
    PutLe(image, at + kSecRawSize, raw_size, 4);
    PutLe(image, at + kSecRawOffset, raw_offset, 4);
    PutLe(image, at + kSecCharacteristics, kReadOnlyData, 4);
  };
  add_section(t.section_count, ".rsrc", rsrc_rva, rsrc.size(), t.bytes.size(), rsrc_raw);
  add_section(t.section_count + 1u, ".payload", payload_section_rva, payload_section_size, t.bytes.size() + rsrc_raw,
              payload_raw);

  std::size_t d = t.descriptor_offset;
  PutLe(image, d + offsetof(image_descriptor, payload_rva), payload_section_rva + head.size(), 4);
  PutLe(image, d + offsetof(image_descriptor, payload_size), payload_size, 8);
  PutLe(image, d + offsetof(image_descriptor, company_rva), payload_section_rva + company_at, 4);
  PutLe(image, d + offsetof(image_descriptor, product_rva), payload_section_rva + product_at, 4);
  PutLe(image, d + offsetof(image_descriptor, version_rva), payload_section_rva + version_at, 4);
  std::uint32_t settings = (contents.sweep ? 0u : IMAGE_SETTING_NO_SWEEP) |
                           (contents.console ? IMAGE_SETTING_CONSOLE : 0u) |
                           (contents.main_is_program ? IMAGE_SETTING_MAIN_IS_PROGRAM : 0u) |
                           (contents.run.cached ? IMAGE_SETTING_CACHED : 0u);
  PutLe(image, d + offsetof(image_descriptor, settings), settings, 4);
  if (spec_at != 0) PutLe(image, d + offsetof(image_descriptor, target_spec_rva), payload_section_rva + spec_at, 4);
  if (contents.run.cached) {
    PutLe(image, d + offsetof(image_descriptor, digest_rva), payload_section_rva + digest_at, 4);
    PutLe(image, d + offsetof(image_descriptor, check_table_rva), payload_section_rva + table_at, 4);
  }

  std::ifstream payload(contents.payload, std::ios::binary);
  if (!payload) throw ToolError(contents.payload.string() + ": cannot read");
  OutputImage out(output);
  out.Write(image);
  out.Write(rsrc);
  out.Zeros(rsrc_raw - rsrc.size());
  out.Write(head);
  std::vector<char> chunk(kCopyChunk);
  std::uint64_t copied = 0;
  while (copied < payload_size) {
    payload.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::size_t got = static_cast<std::size_t>(payload.gcount());
    if (got == 0) break;
    out.Write(std::string_view(chunk.data(), got));
    copied += got;
  }
  if (copied != payload_size) throw ToolError(contents.payload.string() + ": changed while it was read");
  out.Zeros(payload_raw - payload_section_size);
  out.Finish(opt + kOptChecksum);
}

std::uint32_t PeChecksum(std::string_view image) {
  ChecksumStream sum;
  auto headers = ReadHeaders(image);
  if (!headers) {
    sum.Add(image);
    return sum.Finish();
  }
  std::size_t field = headers->optional + kOptChecksum;
  sum.Add(image.substr(0, field));
  sum.Add(std::string_view("\0\0\0\0", 4));
  sum.Add(image.substr(field + 4));
  return sum.Finish();
}

namespace {

// The filled image descriptor of a packed launcher and the headers to place its RVAs.
struct FoundDescriptor {
  Headers headers;
  std::string_view bytes;
};

std::optional<FoundDescriptor> FindDescriptor(std::string_view image) {
  auto headers = ReadHeaders(image);
  if (!headers) return std::nullopt;
  for (std::uint16_t i = 0; i < headers->section_count; ++i) {
    SectionHeader s = SectionAt(image, headers->section_table + kSectionHeaderSize * i);
    if (s.name != IMAGE_DESCRIPTOR_SECTION || s.raw_size < IMAGE_DESCRIPTOR_SIZE) continue;
    if (std::uint64_t{s.raw_offset} + IMAGE_DESCRIPTOR_SIZE > image.size()) return std::nullopt;
    std::string_view d = image.substr(s.raw_offset, IMAGE_DESCRIPTOR_SIZE);
    if (d.substr(0, IMAGE_DESCRIPTOR_MAGIC_SIZE) != std::string_view(IMAGE_DESCRIPTOR_MAGIC, IMAGE_DESCRIPTOR_MAGIC_SIZE) ||
        ReadLe(d, offsetof(image_descriptor, layout), 4) != IMAGE_DESCRIPTOR_LAYOUT) {
      return std::nullopt;
    }
    return FoundDescriptor{*headers, d};
  }
  return std::nullopt;
}

// The NUL-terminated UTF-16 text at rva, as UTF-8; nothing when it leaves the file.
std::optional<std::string> TextAt(std::string_view image, const Headers& headers, std::uint32_t rva) {
  auto at = FileOffsetOf(image, headers, rva, 2);
  if (!at) return std::nullopt;
  std::u16string units;
  for (std::size_t i = *at; i + 1 < image.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(ReadLe(image, i, 2));
    if (unit == 0) return Utf16ToUtf8(units);
    units.push_back(unit);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> PayloadOfLauncher(std::string_view image) {
  auto found = FindDescriptor(image);
  if (!found) return std::nullopt;
  std::uint32_t rva = ReadLe(found->bytes, offsetof(image_descriptor, payload_rva), 4);
  std::uint64_t size = ReadLe(found->bytes, offsetof(image_descriptor, payload_size), 8);
  if (rva == 0) return std::nullopt;
  auto at = FileOffsetOf(image, found->headers, rva, size);
  if (!at) return std::nullopt;
  return image.substr(*at, size);
}

std::optional<StoredRunSettings> RunSettingsOfLauncher(std::string_view image) {
  auto found = FindDescriptor(image);
  if (!found) return std::nullopt;
  StoredRunSettings settings;
  std::uint32_t spec_rva = ReadLe(found->bytes, offsetof(image_descriptor, target_spec_rva), 4);
  if (spec_rva == 0) return settings;
  auto spec = TextAt(image, found->headers, spec_rva);
  if (!spec) return std::nullopt;
  settings.run.target_spec = *spec;
  settings.run.cached = (ReadLe(found->bytes, offsetof(image_descriptor, settings), 4) & IMAGE_SETTING_CACHED) != 0;
  if (settings.run.cached) {
    auto digest = TextAt(image, found->headers, ReadLe(found->bytes, offsetof(image_descriptor, digest_rva), 4));
    if (!digest) return std::nullopt;
    settings.digest = *digest;
  }
  return settings;
}

std::optional<std::uint32_t> SettingsOfLauncher(std::string_view image) {
  auto found = FindDescriptor(image);
  if (!found || ReadLe(found->bytes, offsetof(image_descriptor, payload_rva), 4) == 0) return std::nullopt;
  return static_cast<std::uint32_t>(ReadLe(found->bytes, offsetof(image_descriptor, settings), 4));
}

std::optional<LauncherForm> FormOfLauncher(std::string_view image) {
  auto found = FindDescriptor(image);
  if (!found || ReadLe(found->bytes, offsetof(image_descriptor, payload_rva), 4) == 0) return std::nullopt;
  LauncherForm form;
  form.console = ReadLe(image, found->headers.optional + kOptSubsystem, 2) == kSubsystemConsole;
  form.main_is_program =
      (ReadLe(found->bytes, offsetof(image_descriptor, settings), 4) & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0;
  return form;
}

}  // namespace onefile
