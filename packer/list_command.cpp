// Standard output lists the payload alone, the same for a launcher and for its payload
// file; what only a launcher has goes to standard error.
#include "packer/list_command.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/payload_format.h"
#include "packer/errors.h"
#include "packer/files.h"
#include "packer/launcher_image.h"
#include "packer/le_bytes.h"
#include "packer/manifest.h"
#include "packer/payload_reader.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

constexpr std::uint32_t kRtGroupIcon = 14;
constexpr std::uint32_t kRtVersion = 16;
// VS_FIXEDFILEINFO: its signature, and the two versions as most and least significant
// 32 bits.
constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileVersion = 8, kFixedProductVersion = 16, kFixedSize = 52;
// Deeper than VS_VERSIONINFO, StringFileInfo, StringTable, String is no version resource.
constexpr int kMaxVersionDepth = 4;

std::uint32_t Le16(std::string_view bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? static_cast<std::uint32_t>(ReadLe(bytes, at, 2)) : 0;
}

// One node of a version resource, as far as its bytes go: its key, its value (text
// nodes as UTF-8, others as bytes) and its children.
struct VersionNode {
  std::string key;
  bool text = false;
  std::string value;
  std::vector<VersionNode> children;
};

std::size_t Aligned4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// The UTF-16 text from at up to its NUL (or end), and where it ends (after the NUL).
std::pair<std::string, std::size_t> Text16(std::string_view node, std::size_t at, std::size_t end) {
  std::u16string units;
  while (at + 2 <= end && Le16(node, at) != 0) {
    units.push_back(static_cast<char16_t>(Le16(node, at)));
    at += 2;
  }
  return {Utf16ToUtf8(units), std::min(at + 2, end)};
}

std::optional<VersionNode> ReadVersionNode(std::string_view bytes, int depth) {
  const std::size_t length = Le16(bytes, 0);
  if (length < 6 || length > bytes.size() || depth > kMaxVersionDepth) return std::nullopt;
  const std::string_view node = bytes.substr(0, length);
  VersionNode out;
  const std::size_t value_length = Le16(node, 2);
  out.text = Le16(node, 4) == 1;
  auto [key, after_key] = Text16(node, 6, node.size());
  out.key = key;
  std::size_t at = Aligned4(after_key);
  if (out.text) {
    out.value = Text16(node, std::min(at, node.size()), std::min(node.size(), at + 2 * value_length)).first;
    at += 2 * value_length;
  } else {
    if (at + value_length <= node.size()) out.value = std::string(node.substr(at, value_length));
    at += value_length;
  }
  for (at = Aligned4(at); at + 6 <= node.size();) {
    auto child = ReadVersionNode(node.substr(at), depth + 1);
    if (!child) break;
    at = Aligned4(at + Le16(node, at));
    out.children.push_back(std::move(*child));
  }
  return out;
}

std::string DottedVersion(std::string_view fixed, std::size_t at) {
  const std::uint32_t high = Read32(fixed, at), low = Read32(fixed, at + 4);
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
         std::to_string(low & 0xFFFF);
}

// What list says of a launcher's version resource, icon and manifest, on standard error.
void PrintResources(const PeImage& image) {
  if (auto version = ResourceOfImage(image, kRtVersion)) {
    if (auto root = ReadVersionNode(*version, 0)) {
      if (root->value.size() >= kFixedSize && Read32(root->value, 0) == kFixedSignature) {
        std::fprintf(stderr, "version information: file %s, product %s\n", DottedVersion(root->value, kFixedFileVersion).c_str(),
                     DottedVersion(root->value, kFixedProductVersion).c_str());
      }
      for (const VersionNode& info : root->children) {
        if (info.key != "StringFileInfo") continue;
        for (const VersionNode& table : info.children) {
          for (const VersionNode& string : table.children) {
            std::fprintf(stderr, "  %s: %s\n", Printable(string.key).c_str(), Printable(Quoted(string.value)).c_str());
          }
        }
      }
    }
  }
  // GRPICONDIR: reserved, type, count, then 14 bytes an image, its width first (0: 256).
  if (auto group = ResourceOfImage(image, kRtGroupIcon); group && group->size() >= 6) {
    const std::size_t count = std::min<std::size_t>(Le16(*group, 4), (group->size() - 6) / 14);
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < count; ++i) {
      unsigned width = static_cast<unsigned char>((*group)[6 + 14 * i]), height = static_cast<unsigned char>((*group)[7 + 14 * i]);
      width = width ? width : 256;
      height = height ? height : 256;
      sizes.push_back(width == height ? std::to_string(width) : std::to_string(width) + "x" + std::to_string(height));
    }
    std::string list;
    for (std::size_t i = 0; i < sizes.size(); ++i) list += (i == 0 ? "" : i + 1 == sizes.size() ? " and " : ", ") + sizes[i];
    std::fprintf(stderr, "icon: %zu %s of %s pixels\n", count, count == 1 ? "image" : "images", list.c_str());
  }
  if (auto manifest = ManifestOfImage(image)) {
    std::string identity = ManifestIdentityOf(*manifest);
    std::fprintf(stderr, "manifest identity: %s\n", identity.empty() ? "none" : Printable(identity).c_str());
  }
}

}  // namespace

int ListFile(const std::string& path) {
  std::string bytes = ReadWholeFile(PathFromUtf8(path), FileOrigin::kUserInput);
  std::string_view payload = bytes;
  // A launcher is parsed once; everything list says of it comes from that one reading.
  std::optional<PeImage> image;
  std::optional<PackedLauncher> launcher;
  std::string execution_level;
  if (!HasPayloadHeader(bytes)) {
    image = ParsePeImage(bytes);
    if (!image) throw InputError(path + ": neither a payload nor a Windows executable");
    try {
      launcher = ReadPackedLauncher(*image);
    } catch (const InputError& error) {
      throw InputError(path + ": " + error.what());
    }
    if (!launcher) throw InputError(path + ": no payload found in the executable");
    if (auto manifest = ManifestOfImage(*image)) execution_level = ExecutionLevelOf(*manifest);
    payload = launcher->payload;
  }
  // Each entry is printed as it is decoded: a listing costs no memory per entry beyond
  // the names the twin check keeps.
  std::uint64_t count = 0, total = 0;
  try {
    DecodePayload(payload, [&](const ListedEntry& entry) {
      std::printf("%12llu  %s\n", static_cast<unsigned long long>(entry.size), Printable(entry.name).c_str());
      ++count;
      total += entry.size;
    });
  } catch (const InputError& error) {
    throw InputError(path + ": " + error.what());
  }
  // Sizes are the files' own: the filter changes bytes, never lengths.
  std::printf("%llu %s, %llu bytes, payload %zu bytes%s\n", static_cast<unsigned long long>(count), count == 1 ? "entry" : "entries",
              static_cast<unsigned long long>(total), payload.size(), IsX86Filtered(payload) ? ", x86 filter" : "");
  if (!launcher) return 0;
  // The launcher's build settings go to standard error: standard output lists the
  // payload alone, the same for a launcher and for its payload file.
  std::fprintf(stderr, "form: %s, main entry: %s\n", launcher->console_subsystem ? "console" : "windowed (GUI)",
               launcher->settings.main_is_program ? "a program (.exe)" : "a DLL (run_code)");
  // A build with its own target directory says where it unpacks and how.
  if (!launcher->target_spec.empty()) {
    std::fprintf(stderr, "target directory: %s\n", Printable(launcher->target_spec).c_str());
    if (launcher->settings.cached) {
      std::fprintf(stderr, "mode: cached, in the folder %s below it\n", Printable(launcher->digest).c_str());
      std::fprintf(stderr, "  (temporary where a folder from the spec's root down is not the user's alone)\n");
    } else {
      std::fprintf(stderr, "mode: temporary, a new folder for every start\n");
    }
  }
  if (!launcher->splash_pixels.empty()) {
    std::fprintf(stderr, "splash: %ux%u pixels, shown until the application's first window, at most %u s\n",
                 launcher->splash_width, launcher->splash_height, launcher->splash_timeout);
  }
  std::fprintf(stderr, "execution level: %s\n",
               execution_level.empty() ? "none named in the manifest" : execution_level.c_str());
  std::fprintf(stderr, "launcher: sweep=%s%s\n", launcher->settings.sweep ? "on" : "off",
               launcher->settings.error_dialog ? "" : ", error dialog=off");
  PrintResources(*image);
  return 0;
}

}  // namespace onefile
