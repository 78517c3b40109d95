// Icon checks and the PNG-to-icon conversion (scaling by GraphicsMagick, the container
// by hand: it is a 6-byte header and a 16-byte entry per image).
#include "packer/icon.h"

#include <Magick++.h>

#include <algorithm>
#include <mutex>

#include "packer/payload_writer.h"

namespace onefile {
namespace {

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t Le(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void PutLe(std::string& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// Keeps the chunks that make the picture; drops time stamps, text and colour-space
// notes that a writer may add.
std::string PixelChunksOnly(const std::string& png) {
  std::string out = kPngSignature;
  for (std::size_t at = kPngSignature.size(); at + 12 <= png.size();) {
    std::uint32_t length = Be32(png, at);
    if (at + 12 + length > png.size()) throw ToolError("GraphicsMagick wrote a damaged PNG");
    std::string type = png.substr(at + 4, 4);
    if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" || type == "IEND") {
      out.append(png, at, 12 + length);
    }
    at += 12 + length;
  }
  return out;
}

}  // namespace

bool IsPng(const std::string& bytes) { return bytes.compare(0, kPngSignature.size(), kPngSignature) == 0; }

std::optional<std::string> IconProblem(const std::string& ico) {
  if (ico.size() < 6 || Le(ico, 0, 2) != 0 || Le(ico, 2, 2) != 1) return "is not an .ico file";
  std::size_t count = Le(ico, 4, 2);
  if (count != kIconSizes.size() || ico.size() < 6 + 16 * count) {
    return "holds " + std::to_string(count) + " images; a launcher icon holds 7 (16, 24, 32, 48, 64, 128 and 256 pixels)";
  }
  std::array<bool, kIconSizes.size()> seen{};
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    unsigned width = Le(ico, entry, 1) ? Le(ico, entry, 1) : 256;
    unsigned height = Le(ico, entry + 1, 1) ? Le(ico, entry + 1, 1) : 256;
    std::uint32_t size = Le(ico, entry + 8, 4), offset = Le(ico, entry + 12, 4);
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
  }
  return std::nullopt;
}

std::string IconFromPng(const std::string& png_path) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { Magick::InitializeMagick(nullptr); });
  Magick::Image source;
  try {
    source.read(png_path);
  } catch (const Magick::Exception& error) {
    throw InputError(png_path + ": not a readable picture: " + error.what());
  }
  std::vector<std::string> images;
  for (unsigned size : kIconSizes) {
    try {
      Magick::Image scaled = source;
      scaled.filterType(Magick::LanczosFilter);
      scaled.resize(Magick::Geometry(size, size));  // keeps the aspect ratio, fits inside
      Magick::Image square(Magick::Geometry(size, size), Magick::Color(0, 0, 0, MaxRGB));
      square.matte(true);
      square.composite(scaled, Magick::CenterGravity, Magick::OverCompositeOp);
      square.magick("PNG32");
      square.depth(8);
      Magick::Blob blob;
      square.write(&blob);
      images.push_back(PixelChunksOnly(std::string(static_cast<const char*>(blob.data()), blob.length())));
    } catch (const Magick::Exception& error) {
      throw ToolError(png_path + ": scaling to " + std::to_string(size) + " pixels failed: " + error.what());
    }
  }
  std::string ico;
  PutLe(ico, 0, 2);
  PutLe(ico, 1, 2);
  PutLe(ico, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    unsigned size = kIconSizes[i];
    PutLe(ico, size == 256 ? 0 : size, 1);
    PutLe(ico, size == 256 ? 0 : size, 1);
    PutLe(ico, 0, 1);   // no palette
    PutLe(ico, 0, 1);
    PutLe(ico, 1, 2);   // planes
    PutLe(ico, 32, 2);  // bits per pixel
    PutLe(ico, static_cast<std::uint32_t>(images[i].size()), 4);
    PutLe(ico, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) ico += image;
  if (auto problem = IconProblem(ico)) throw ToolError("the icon made from " + png_path + " " + *problem);
  return ico;
}

}  // namespace onefile
