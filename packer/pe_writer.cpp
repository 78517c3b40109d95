// The PE writer, in the phases of a linker's output step: lay out the two new sections,
// patch the template's headers and descriptor for them, write the file. The template's
// bytes are kept as they are otherwise; the new sections follow the last one, so no
// address inside the template moves and no relocation changes.
#include "packer/pe_writer.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "base/image_descriptor.h"
#include "packer/errors.h"
#include "packer/le_bytes.h"
#include "packer/pe_image.h"
#include "packer/utf16.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ: read-only initialised data.
constexpr std::uint32_t kReadOnlyData = 0x40000040u;

// The stored payload starts on this boundary inside its section.
constexpr std::size_t kPayloadAlignment = 16;

// Bytes of the payload file copied per step.
constexpr std::size_t kCopyChunk = 1 << 20;

// The largest image and file a 32-bit PE header can describe.
constexpr std::uint64_t kLargestImage = 0xFFFFFFFFull;

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// What the payload section holds before the payload, and where each piece lies in it.
struct PayloadHead {
  std::string bytes;
  std::uint64_t company_at = 0, product_at = 0, version_at = 0;
  std::uint64_t spec_at = 0, digest_at = 0, table_at = 0, splash_at = 0;  // 0: not stored
};

// The strings (after one NUL unit, so that the section starts with an empty text), the
// build settings only where a build has them (a default build's bytes stay as they
// were), then padding to the payload's boundary.
PayloadHead LayOutPayloadHead(const LauncherContents& contents, std::uint64_t section_rva) {
  PayloadHead head;
  std::string& out = head.bytes;
  out.assign(2, '\0');
  head.company_at = out.size();
  out += Utf16LeZ(contents.company);
  head.product_at = out.size();
  out += Utf16LeZ(contents.product);
  head.version_at = out.size();
  out += Utf16LeZ(contents.version);
  if (!contents.target_spec.empty()) {
    head.spec_at = out.size();
    out += Utf16LeZ(contents.target_spec);
  }
  if (contents.settings.cached) {
    head.digest_at = out.size();
    out += Utf16LeZ(contents.digest);
    out.resize(AlignUp(out.size(), 8), '\0');
    head.table_at = out.size();
    out += CheckTable(contents.checked, static_cast<std::uint32_t>(section_rva + head.table_at));
  }
  if (!contents.splash.bgra.empty()) {
    out.resize(AlignUp(out.size(), kPayloadAlignment), '\0');
    head.splash_at = out.size();
    out += contents.splash.bgra;
  }
  out.resize(AlignUp(out.size(), kPayloadAlignment), '\0');
  return head;
}

// Addresses and sizes of the two new sections: .rsrc first, then .payload.
struct Layout {
  std::string rsrc;
  std::uint64_t rsrc_rva = 0, rsrc_raw = 0;
  PayloadHead head;
  std::uint64_t payload_size = 0;
  std::uint64_t payload_rva = 0, payload_virtual_size = 0, payload_raw = 0;
  std::uint64_t size_of_image = 0;
};

Layout LayOutSections(const LauncherTemplate& t, const LauncherContents& contents, std::uint64_t payload_size) {
  Layout layout;
  layout.rsrc_rva = t.next_rva;
  layout.rsrc = ResourceSection(t.next_rva, contents.resources);
  layout.rsrc_raw = AlignUp(layout.rsrc.size(), t.file_alignment);
  layout.payload_rva = AlignUp(layout.rsrc_rva + layout.rsrc.size(), t.section_alignment);
  layout.head = LayOutPayloadHead(contents, layout.payload_rva);
  layout.payload_size = payload_size;
  layout.payload_virtual_size = layout.head.bytes.size() + payload_size;
  layout.payload_raw = AlignUp(layout.payload_virtual_size, t.file_alignment);
  layout.size_of_image = AlignUp(layout.payload_rva + layout.payload_virtual_size, t.section_alignment);
  if (layout.size_of_image > kLargestImage || t.bytes.size() + layout.rsrc_raw + layout.payload_raw > kLargestImage) {
    throw InputError("payload of " + std::to_string(payload_size) + " bytes: too large for a Windows executable (4 GiB)");
  }
  return layout;
}

// The header fields the new sections change; the checksum is zero until the file is written.
void PatchHeaders(std::string& image, const LauncherTemplate& t, const LauncherContents& contents, const Layout& layout) {
  const std::uint32_t opt = t.optional_header;
  PutLe(image, opt - pe::kCoffHeaderEnd + pe::kCoffSectionCount, t.section_count + 2u, 2);
  PutLe(image, opt + pe::kOptInitializedData,
        ReadLe(image, opt + pe::kOptInitializedData, 4) + layout.rsrc_raw + layout.payload_raw, 4);
  PutLe(image, opt + pe::kOptSizeOfImage, layout.size_of_image, 4);
  PutLe(image, opt + pe::kOptChecksum, 0, 4);
  // The console form differs from the template in this one header field: the loader
  // then gives the launcher its starter's console, or a new one, before it runs.
  if (contents.settings.console) PutLe(image, opt + pe::kOptSubsystem, kSubsystemWindowsConsole, 2);
  const std::uint32_t resources = opt + pe::kOptDirectories + pe::kDirectoryEntrySize * pe::kResourceDirectory;
  PutLe(image, resources, layout.rsrc_rva, 4);
  PutLe(image, resources + 4, layout.rsrc.size(), 4);
}

void AddSectionHeader(std::string& image, std::size_t at, const char* name, std::uint64_t rva,
                      std::uint64_t virtual_size, std::uint64_t raw_offset, std::uint64_t raw_size) {
  std::memset(&image[at], 0, pe::kSectionHeaderSize);
  std::memcpy(&image[at], name, std::strlen(name));
  PutLe(image, at + pe::kSecVirtualSize, virtual_size, 4);
  PutLe(image, at + pe::kSecAddress, rva, 4);
  PutLe(image, at + pe::kSecRawSize, raw_size, 4);
  PutLe(image, at + pe::kSecRawOffset, raw_offset, 4);
  PutLe(image, at + pe::kSecCharacteristics, kReadOnlyData, 4);
}

void AddSectionHeaders(std::string& image, const LauncherTemplate& t, const Layout& layout) {
  const std::size_t next = t.section_table + std::size_t{pe::kSectionHeaderSize} * t.section_count;
  AddSectionHeader(image, next, ".rsrc", layout.rsrc_rva, layout.rsrc.size(), t.bytes.size(), layout.rsrc_raw);
  AddSectionHeader(image, next + pe::kSectionHeaderSize, ".payload", layout.payload_rva, layout.payload_virtual_size,
                   t.bytes.size() + layout.rsrc_raw, layout.payload_raw);
}

void FillDescriptor(std::string& image, const LauncherTemplate& t, const LauncherContents& contents,
                    const Layout& layout) {
  const std::size_t d = t.descriptor_offset;
  const PayloadHead& head = layout.head;
  auto rva_of = [&](std::uint64_t at) { return layout.payload_rva + at; };
  PutLe(image, d + offsetof(image_descriptor, payload_rva), rva_of(head.bytes.size()), 4);
  PutLe(image, d + offsetof(image_descriptor, payload_size), layout.payload_size, 8);
  PutLe(image, d + offsetof(image_descriptor, company_rva), rva_of(head.company_at), 4);
  PutLe(image, d + offsetof(image_descriptor, product_rva), rva_of(head.product_at), 4);
  PutLe(image, d + offsetof(image_descriptor, version_rva), rva_of(head.version_at), 4);
  PutLe(image, d + offsetof(image_descriptor, settings), EncodeSettings(contents.settings), 4);
  if (head.spec_at != 0) PutLe(image, d + offsetof(image_descriptor, target_spec_rva), rva_of(head.spec_at), 4);
  if (head.digest_at != 0) PutLe(image, d + offsetof(image_descriptor, digest_rva), rva_of(head.digest_at), 4);
  if (head.table_at != 0) PutLe(image, d + offsetof(image_descriptor, check_table_rva), rva_of(head.table_at), 4);
  if (head.splash_at != 0) {
    PutLe(image, d + offsetof(image_descriptor, splash_rva), rva_of(head.splash_at), 4);
    PutLe(image, d + offsetof(image_descriptor, splash_width), contents.splash.width, 4);
    PutLe(image, d + offsetof(image_descriptor, splash_height), contents.splash.height, 4);
    PutLe(image, d + offsetof(image_descriptor, splash_timeout), contents.splash_timeout, 4);
  }
}

// The PE checksum over bytes written in order, one piece at a time: 16-bit words summed
// with end-around carry, the checksum field written as zero, plus the file's length.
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

// Headers and template, the resource section, the payload section with the payload
// copied from its file, the checksum last.
void WriteImageFile(const fs::path& output, const std::string& image, const LauncherTemplate& t,
                    const Layout& layout, const fs::path& payload_path) {
  std::ifstream payload(payload_path, std::ios::binary);
  if (!payload) throw ToolError(payload_path.string() + ": cannot read");
  OutputImage out(output);
  out.Write(image);
  out.Write(layout.rsrc);
  out.Zeros(layout.rsrc_raw - layout.rsrc.size());
  out.Write(layout.head.bytes);
  std::vector<char> chunk(kCopyChunk);
  std::uint64_t copied = 0;
  while (copied < layout.payload_size) {
    payload.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::size_t got = static_cast<std::size_t>(payload.gcount());
    if (got == 0) break;
    out.Write(std::string_view(chunk.data(), got));
    copied += got;
  }
  if (copied != layout.payload_size) throw ToolError(payload_path.string() + ": changed while it was read");
  out.Zeros(layout.payload_raw - layout.payload_virtual_size);
  out.Finish(t.optional_header + pe::kOptChecksum);
}

}  // namespace

void WriteLauncher(const LauncherTemplate& t, const LauncherContents& contents, const fs::path& output) {
  std::error_code error;
  std::uint64_t payload_size = fs::file_size(contents.payload, error);
  if (error) throw ToolError(contents.payload.string() + ": " + error.message());
  const Layout layout = LayOutSections(t, contents, payload_size);
  std::string image = t.bytes;
  PatchHeaders(image, t, contents, layout);
  AddSectionHeaders(image, t, layout);
  FillDescriptor(image, t, contents, layout);
  WriteImageFile(output, image, t, layout, contents.payload);
}

}  // namespace onefile
