// Icon checks and the PNG-to-icon conversion: decoding and scaling by packer/picture.cpp,
// encoding by Debian's stb header (compiled into this file), the container by hand: it
// is a 6-byte header and a 16-byte entry per image.
//
// The same picture must give the same .ico bytes on Linux and on Windows: picture.cpp
// computes the same pixels on both, and deflate is integer arithmetic.
#include "packer/icon.h"
#include "packer/le_bytes.h"
#include "packer/files.h"
#include "packer/picture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "packer/errors.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace onefile {
namespace {

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Pictures larger than this on either side are refused rather than decoded: an icon
// source needs no more, and the decoded pixels of one this size already take 256 MiB.
constexpr std::uint32_t kLargestSource = 8192;

void AppendToString(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The picture scaled to fit a size x size square, keeping its aspect ratio, centred on
// transparent pixels, as an 8-bit RGBA PNG (only IHDR, IDAT and IEND chunks).
std::string ScaledPng(const unsigned char* rgba, int width, int height, unsigned size, const std::string& png_path) {
  const int side = static_cast<int>(size);
  int fit_width = side, fit_height = side;
  if (width > height) {
    fit_height = std::max(1, static_cast<int>((std::int64_t{side} * height * 2 + width) / (std::int64_t{width} * 2)));
  } else if (height > width) {
    fit_width = std::max(1, static_cast<int>((std::int64_t{side} * width * 2 + height) / (std::int64_t{height} * 2)));
  }
  std::vector<unsigned char> square(std::size_t{size} * size * 4, 0);
  unsigned char* corner = square.data() + (std::size_t{size} * ((side - fit_height) / 2) + (side - fit_width) / 2) * 4;
  if (!ScaleRgba(rgba, width, height, corner, fit_width, fit_height, side * 4)) {
    throw ToolError(png_path + ": scaling to " + std::to_string(size) + " pixels failed");
  }
  std::string png;
  if (!stbi_write_png_to_func(AppendToString, &png, side, side, 4, square.data(), side * 4)) {
    throw ToolError(png_path + ": encoding the " + std::to_string(size) + "-pixel image failed");
  }
  return png;
}

}  // namespace

// An icon file's header: reserved 0, type 1, at least one image.
bool IsIco(const std::string& bytes) {
  return bytes.size() >= 6 && ReadLe(bytes, 0, 2) == 0 && ReadLe(bytes, 2, 2) == 1 && ReadLe(bytes, 4, 2) != 0;
}

bool IsPng(const std::string& bytes) { return bytes.compare(0, kPngSignature.size(), kPngSignature) == 0; }

std::optional<std::string> IconProblem(const std::string& ico) {
  if (ico.size() < 6 || ReadLe(ico, 0, 2) != 0 || ReadLe(ico, 2, 2) != 1) return "is not a PNG or ICO image";
  std::size_t count = ReadLe(ico, 4, 2);
  if (count != kIconSizes.size() || ico.size() < 6 + 16 * count) {
    return "holds " + std::to_string(count) + (count == 1 ? " image" : " images") +
           "; a launcher icon holds 7 (16, 24, 32, 48, 64, 128 and 256 pixels)";
  }
  std::array<bool, kIconSizes.size()> seen{};
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    unsigned width = ReadLe(ico, entry, 1) ? ReadLe(ico, entry, 1) : 256;
    unsigned height = ReadLe(ico, entry + 1, 1) ? ReadLe(ico, entry + 1, 1) : 256;
    std::uint32_t size = ReadLe(ico, entry + 8, 4), offset = ReadLe(ico, entry + 12, 4);
    std::string which = "image " + std::to_string(i + 1) + " (" + std::to_string(width) + "x" + std::to_string(height) + ")";
    if (std::uint64_t{offset} + size > ico.size() || size < 33) return which + " lies outside the file";
    std::string image = ico.substr(offset, size);
    if (!IsPng(image) || image.compare(12, 4, "IHDR") != 0) return which + " is not stored as PNG";
    unsigned png_width = Be32(image, 16), png_height = Be32(image, 20);
    unsigned depth = static_cast<unsigned char>(image[24]), colour = static_cast<unsigned char>(image[25]);
    if (png_width != width || png_height != height || width != height) return which + " is not square or does not match its PNG";
    if (depth != 8 || colour != 6) return which + " is not 32 bits per pixel (8-bit RGBA)";
    auto slot = std::find(kIconSizes.begin(), kIconSizes.end(), width);
    if (slot == kIconSizes.end()) return which + " has a size a launcher icon does not hold";
    if (seen[slot - kIconSizes.begin()]) return which + " repeats a size";
    seen[slot - kIconSizes.begin()] = true;
    // Windows draws what it can decode; an image that does not decode shows as nothing.
    DecodedPng decoded = DecodePng(image, width, "an icon image");
    if (decoded.problem) return which + " " + *decoded.problem;
    if (decoded.width != static_cast<int>(width) || decoded.height != static_cast<int>(height)) {
      return which + " decodes to another size";
    }
  }
  return std::nullopt;
}

std::string IconFromPng(const std::string& bytes, const std::string& png_path) {
  if (!IsPng(bytes)) throw InputError(png_path + ": not a PNG picture");
  DecodedPng picture = DecodePng(bytes, kLargestSource, "an icon source");
  if (picture.problem) {
    const std::string& why = *picture.problem;
    throw InputError(png_path + ": " + (why.compare(0, 7, "is not ") == 0 ? why.substr(3) : "the picture " + why));
  }
  const int width = picture.width, height = picture.height;
  const unsigned char* rgba = picture.rgba.get();
  std::vector<std::string> images;
  for (unsigned size : kIconSizes) images.push_back(ScaledPng(rgba, width, height, size, png_path));
  std::string ico;
  AppendLe(ico, 0, 2);
  AppendLe(ico, 1, 2);
  AppendLe(ico, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    unsigned size = kIconSizes[i];
    AppendLe(ico, size == 256 ? 0 : size, 1);
    AppendLe(ico, size == 256 ? 0 : size, 1);
    AppendLe(ico, 0, 1);   // no palette
    AppendLe(ico, 0, 1);
    AppendLe(ico, 1, 2);   // planes
    AppendLe(ico, 32, 2);  // bits per pixel
    AppendLe(ico, static_cast<std::uint32_t>(images[i].size()), 4);
    AppendLe(ico, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) ico += image;
  if (auto problem = IconProblem(ico)) throw ToolError("the icon made from " + png_path + " " + *problem);
  return ico;
}

std::string IconFromFile(const std::string& path) {
  std::string icon = ReadWholeFile(PathFromUtf8(path), FileOrigin::kUserInput);
  if (IsPng(icon)) return IconFromPng(icon, path);
  if (!IsIco(icon)) throw InputError(path + ": is not a PNG or ICO image");
  if (auto problem = IconProblem(icon)) {
    throw InputError(path + ": icon " + *problem + " (a PNG picture of at least 256x256 pixels works as well)");
  }
  return icon;
}

}  // namespace onefile
