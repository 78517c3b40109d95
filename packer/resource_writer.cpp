// Resource section and version information, written byte by byte: no resource compiler.
#include "packer/resource_writer.h"
#include "packer/le_bytes.h"

#include <vector>

#include "packer/errors.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

// ResourceSection lists its resources in ascending order of these numbers, so a new type belongs
// at its numeric place there.
constexpr std::uint32_t kRtIcon = 3;
constexpr std::uint32_t kRtGroupIcon = 14;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kRtManifest = 24;

// Every resource is language neutral.
constexpr std::uint32_t kLanguageNeutral = 0;

// IMAGE_RESOURCE_DIRECTORY and its entries, IMAGE_RESOURCE_DATA_ENTRY.
constexpr std::size_t kDirectorySize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;

// ICONDIR, ICONDIRENTRY and the GRPICONDIRENTRY that replaces its image offset by an id.
constexpr std::size_t kIconDirSize = 6;
constexpr std::size_t kIconEntrySize = 16;
// Both entry forms share their first 12 bytes. The icon file then has a 4-byte offset, the group a
// 2-byte id, so 16 bytes become 14.
constexpr std::size_t kGroupEntryPrefix = 12;

// The outer remainder leaves an aligned length as it is: at alignment 4, 30 bytes gain two zeros
// and 32 gain none.
void PadTo(std::string& out, std::size_t alignment) {
  out.append((alignment - out.size() % alignment) % alignment, '\0');
}

// One node of a version block: length, value length, type, key, then the value and the
// children, each starting on a 32-bit boundary. The length leaves out the padding after
// the last byte, as the version API expects.
std::string VersionBlock(const std::string& key, const std::string& value, std::uint16_t value_length, bool text,
                         const std::vector<std::string>& children) {
  std::string out(6, '\0');
  out += Utf16LeZ(key);
  if (!value.empty()) {
    PadTo(out, 4);
    out += value;
  }
  for (const std::string& child : children) {
    PadTo(out, 4);
    out += child;
  }
  // The length field has 16 bits, so the size must be checked before it is written there.
  if (out.size() > 0xFFFF) throw InputError("product strings too long for the version resource (64 KiB)");
  PutLe(out, 0, static_cast<std::uint32_t>(out.size()), 2);
  PutLe(out, 2, value_length, 2);
  PutLe(out, 4, text ? 1 : 0, 2);
  return out;
}

// A text value's length counts UTF-16 units, not bytes, hence the halving. A value too long for
// the 16-bit cast also fails VersionBlock's size check, so no shortened count gets out.
std::string VersionString(const std::string& key, const std::string& value) {
  std::string units = Utf16LeZ(value);
  return VersionBlock(key, units, static_cast<std::uint16_t>(units.size() / 2), true, {});
}

struct Resource {
  std::uint32_t type;
  std::uint32_t id;
  std::string bytes;
};

}  // namespace

// Blocks are built from the inside out, because each needs its children's finished bytes to know
// its own length.
std::string VersionInfo(const ProductInfo& product) {
  auto version = ParseVersion(product.version);
  if (!version) throw InputError("--version " + product.version + ": not a dotted four-part version");
  std::uint32_t high = (*version)[0] << 16 | (*version)[1];
  std::uint32_t low = (*version)[2] << 16 | (*version)[3];
  // VS_FIXEDFILEINFO: signature, structure version 1.0, file and product version,
  // flags mask and flags, VOS__WINDOWS32, VFT_APP, no subtype, no date.
  std::string fixed;
  for (std::uint32_t field : {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3Fu, 0u, 0x4u, 0x1u, 0u, 0u, 0u}) {
    AppendLe(fixed, field, 4);
  }
  // The key is the translation below in hexadecimal, language 0000 and code page 04b0 = 1200.
  // Change both together, or readers that form the key from the translation find no strings.
  std::string table = VersionBlock("000004b0", "", 0, true,
                                   {VersionString("CompanyName", product.company),
                                    VersionString("ProductName", product.product),
                                    VersionString("FileDescription", product.description),
                                    VersionString("LegalCopyright", product.copyright),
                                    VersionString("ProductVersion", product.version),
                                    VersionString("FileVersion", product.version),
                                    VersionString("OriginalFilename", product.file_name + ".exe"),
                                    VersionString("InternalName", product.file_name)});
  std::string strings = VersionBlock("StringFileInfo", "", 0, true, {table});
  // Language 0x0000, code page 1200 (UTF-16).
  std::string translation;
  AppendLe(translation, 0x0000, 2);
  AppendLe(translation, 1200, 2);
  std::string vars = VersionBlock("VarFileInfo", "", 0, true, {VersionBlock("Translation", translation, 4, false, {})});
  // A binary value's length counts bytes: 13 fields of 4 make 52.
  return VersionBlock("VS_VERSION_INFO", fixed, static_cast<std::uint16_t>(fixed.size()), false, {strings, vars});
}

std::string ResourceSection(std::uint32_t section_rva, const LauncherResources& resources) {
  const std::string& ico = resources.icon;
  if (ico.size() < kIconDirSize) throw ToolError("icon: no icon directory");
  std::uint32_t count = ReadLe(ico, 4, 2);
  if (ico.size() < kIconDirSize + kIconEntrySize * count) throw ToolError("icon: directory larger than the file");

  // In the order the loader searches them: by type, then by id.
  std::vector<Resource> list;
  std::string group = ico.substr(0, kIconDirSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t entry = kIconDirSize + kIconEntrySize * i;
    std::uint32_t size = ReadLe(ico, entry + 8, 4), offset = ReadLe(ico, entry + 12, 4);
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow 32 bits.
    if (offset > ico.size() || size > ico.size() - offset) throw ToolError("icon: image outside the file");
    list.push_back({kRtIcon, i + 1, ico.substr(offset, size)});
    group += ico.substr(entry, kGroupEntryPrefix);
    // This id must equal the one the image got in the list, since the group refers to its images
    // by it.
    AppendLe(group, i + 1, 2);
  }
  list.push_back({kRtGroupIcon, 1, group});
  list.push_back({kRtVersion, 1, resources.version_info});
  list.push_back({kRtManifest, 1, resources.manifest});

  std::vector<std::uint32_t> types;
  for (const Resource& r : list) {
    // Comparing with the last type is enough because equal types stand next to each other in the
    // list.
    if (types.empty() || types.back() != r.type) types.push_back(r.type);
  }

  // Layout: the root, one id directory per type, one language directory per resource,
  // the data entries, then the data, each blob 8-aligned.
  std::size_t root_size = kDirectorySize + kDirectoryEntrySize * types.size();
  std::vector<std::size_t> type_dir_at;
  std::size_t at = root_size;
  for (std::uint32_t type : types) {
    type_dir_at.push_back(at);
    std::size_t ids = 0;
    for (const Resource& r : list) ids += r.type == type;
    at += kDirectorySize + kDirectoryEntrySize * ids;
  }
  std::size_t language_dirs_at = at;
  std::size_t language_dir_size = kDirectorySize + kDirectoryEntrySize;
  std::size_t data_entries_at = language_dirs_at + language_dir_size * list.size();
  // With two icons there are 5 resources of 4 types: the root takes 16 + 4 * 8 = 48 bytes, the
  // type directories end at 152, the language directories at 272 and the data entries at 352,
  // where the data starts.
  std::size_t data_at = data_entries_at + kDataEntrySize * list.size();

  std::string out(data_at, '\0');
  auto directory = [&](std::size_t where, std::size_t entries) { PutLe(out, where + 14, static_cast<std::uint32_t>(entries), 2); };

  directory(0, types.size());
  for (std::size_t t = 0; t < types.size(); ++t) {
    PutLe(out, kDirectorySize + kDirectoryEntrySize * t, types[t], 4);
    PutLe(out, kDirectorySize + kDirectoryEntrySize * t + 4, static_cast<std::uint32_t>(type_dir_at[t]) | kSubdirectoryFlag, 4);
  }
  // One write position per type: where a resource's entry goes depends on how many of its type
  // came before it.
  std::vector<std::size_t> next_id_entry(types.size());
  for (std::size_t t = 0; t < types.size(); ++t) next_id_entry[t] = type_dir_at[t] + kDirectorySize;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Resource& r = list[i];
    std::size_t t = 0;
    while (types[t] != r.type) ++t;
    std::size_t language_dir = language_dirs_at + language_dir_size * i;
    PutLe(out, next_id_entry[t], r.id, 4);
    PutLe(out, next_id_entry[t] + 4, static_cast<std::uint32_t>(language_dir) | kSubdirectoryFlag, 4);
    next_id_entry[t] += kDirectoryEntrySize;

    directory(language_dir, 1);
    std::size_t data_entry = data_entries_at + kDataEntrySize * i;
    PutLe(out, language_dir + kDirectorySize, kLanguageNeutral, 4);
    // Without the subdirectory flag the offset leads to a data entry, which ends the tree.
    PutLe(out, language_dir + kDirectorySize + 4, static_cast<std::uint32_t>(data_entry), 4);

    PadTo(out, 8);
    // Offsets in the tree count from the section's start, but a data entry holds an RVA, so
    // section_rva is added. The size is read after the padding and before the append, when it is
    // the blob's position.
    PutLe(out, data_entry, section_rva + static_cast<std::uint32_t>(out.size()), 4);
    PutLe(out, data_entry + 4, static_cast<std::uint32_t>(r.bytes.size()), 4);
    out += r.bytes;
  }
  for (std::size_t t = 0; t < types.size(); ++t) {
    // The distance the write position moved gives the count: two icons move it 16 bytes, and 16 /
    // 8 = 2.
    std::size_t ids = (next_id_entry[t] - type_dir_at[t] - kDirectorySize) / kDirectoryEntrySize;
    directory(type_dir_at[t], ids);
  }
  return out;
}

}  // namespace onefile
