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

// One image of an .ico as its directory entry and its bytes give it.
struct IcoImage {
  unsigned width = 0, height = 0;  // the entry's (0 read as 256), or the PNG's own
  std::string bytes;
};

// The 8-bit RGBA pixels (rows top to bottom) of an image stored as a DIB: a
// BITMAPINFOHEADER, a palette for 1, 4 and 8 bits, the colour rows bottom up and then
// the 1-bit transparency mask, every row padded to 4 bytes. Nothing, with why, when the
// bytes are not one.
std::optional<std::vector<unsigned char>> DecodeDib(const std::string& dib, unsigned width, unsigned height, std::string& why) {
  constexpr std::size_t kInfoHeader = 40;
  if (dib.size() < kInfoHeader || ReadLe(dib, 0, 4) < kInfoHeader || ReadLe(dib, 0, 4) > dib.size()) {
    why = "is neither PNG nor a bitmap";
    return std::nullopt;
  }
  const std::uint32_t header = static_cast<std::uint32_t>(ReadLe(dib, 0, 4));
  const std::uint32_t dib_width = static_cast<std::uint32_t>(ReadLe(dib, 4, 4)), dib_height = static_cast<std::uint32_t>(ReadLe(dib, 8, 4));
  const unsigned bits = static_cast<unsigned>(ReadLe(dib, 14, 2));
  const std::uint32_t compression = static_cast<std::uint32_t>(ReadLe(dib, 16, 4));
  if (dib_width != width || dib_height != 2 * height) {
    why = "is a bitmap of another size than its directory entry says";
    return std::nullopt;
  }
  if ((bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) || compression != 0) {
    why = "is a bitmap of " + std::to_string(bits) + " bits per pixel or compressed, which this packer does not read";
    return std::nullopt;
  }
  std::uint32_t palette_count = bits <= 8 ? static_cast<std::uint32_t>(ReadLe(dib, 32, 4)) : 0;
  if (bits <= 8 && palette_count == 0) palette_count = 1u << bits;
  const std::size_t palette = header, colours = palette + 4 * std::size_t{palette_count};
  const std::size_t colour_row = (std::size_t{width} * bits + 31) / 32 * 4, mask_row = (std::size_t{width} + 31) / 32 * 4;
  const std::size_t mask = colours + colour_row * height;
  if (palette_count > 256 || mask + mask_row * height > dib.size()) {
    why = "is a bitmap cut short";
    return std::nullopt;
  }
  std::vector<unsigned char> rgba(std::size_t{width} * height * 4);
  bool any_alpha = false;
  for (unsigned y = 0; y < height; ++y) {
    const std::size_t row = colours + colour_row * (height - 1 - y);
    for (unsigned x = 0; x < width; ++x) {
      unsigned char* out = &rgba[(std::size_t{y} * width + x) * 4];
      std::size_t at;
      if (bits >= 24) {
        at = row + std::size_t{x} * (bits / 8);
      } else {
        const std::size_t bit = std::size_t{x} * bits;
        const unsigned byte = static_cast<unsigned char>(dib[row + bit / 8]);
        const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette_count) {
          why = "is a bitmap whose pixels name colours its palette lacks";
          return std::nullopt;
        }
        at = palette + 4 * std::size_t{index};
      }
      out[0] = static_cast<unsigned char>(dib[at + 2]);
      out[1] = static_cast<unsigned char>(dib[at + 1]);
      out[2] = static_cast<unsigned char>(dib[at]);
      out[3] = bits == 32 ? static_cast<unsigned char>(dib[at + 3]) : 255;
      any_alpha = any_alpha || (bits == 32 && out[3] != 0);
    }
  }
  // The mask decides where the colour bits carry no alpha of their own.
  if (bits != 32 || !any_alpha) {
    for (unsigned y = 0; y < height; ++y) {
      const std::size_t row = mask + mask_row * (height - 1 - y);
      for (unsigned x = 0; x < width; ++x) {
        if ((static_cast<unsigned char>(dib[row + x / 8]) >> (7 - x % 8)) & 1) rgba[(std::size_t{y} * width + x) * 4 + 3] = 0;
        else rgba[(std::size_t{y} * width + x) * 4 + 3] = 255;
      }
    }
  }
  return rgba;
}

// The images of a well-formed .ico, each checked to decode; InputError's text in why.
std::optional<std::vector<IcoImage>> IcoImages(const std::string& ico, std::string& why) {
  const std::size_t count = ReadLe(ico, 4, 2);
  if (ico.size() < 6 + 16 * count) {
    why = "has a directory of " + std::to_string(count) + (count == 1 ? " image" : " images") + " longer than the file";
    return std::nullopt;
  }
  std::vector<IcoImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    IcoImage image;
    image.width = ReadLe(ico, entry, 1) ? static_cast<unsigned>(ReadLe(ico, entry, 1)) : 256;
    image.height = ReadLe(ico, entry + 1, 1) ? static_cast<unsigned>(ReadLe(ico, entry + 1, 1)) : 256;
    const std::uint64_t size = ReadLe(ico, entry + 8, 4), offset = ReadLe(ico, entry + 12, 4);
    const std::string which = "image " + std::to_string(i + 1) + " (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")";
    if (offset + size > ico.size() || size == 0) {
      why = which + " lies outside the file";
      return std::nullopt;
    }
    image.bytes = ico.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    if (IsPng(image.bytes)) {
      DecodedPng decoded = DecodePng(image.bytes, kLargestSource, "an icon image");
      if (decoded.problem) {
        why = which + " " + *decoded.problem;
        return std::nullopt;
      }
      image.width = static_cast<unsigned>(decoded.width);
      image.height = static_cast<unsigned>(decoded.height);
    } else if (!DecodeDib(image.bytes, image.width, image.height, why)) {
      why = which + " " + why;
      return std::nullopt;
    }
    images.push_back(std::move(image));
  }
  return images;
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

namespace {

// A well-formed .ico that is no launcher icon as it stands: its own images, as they are,
// then each size of kIconSizes it lacks, made from its largest image.
std::string CompletedIcon(const std::string& ico, const std::string& path) {
  std::string why;
  auto images = IcoImages(ico, why);
  if (!images) throw InputError(path + ": icon " + why + " (a PNG picture of at least 256x256 pixels works as well)");
  // The largest image, by its pixels, is the source of every size the file lacks.
  const IcoImage* largest = &images->front();
  for (const IcoImage& image : *images) {
    if (std::uint64_t{image.width} * image.height > std::uint64_t{largest->width} * largest->height) largest = &image;
  }
  std::vector<unsigned char> source;
  int width = static_cast<int>(largest->width), height = static_cast<int>(largest->height);
  if (IsPng(largest->bytes)) {
    DecodedPng decoded = DecodePng(largest->bytes, kLargestSource, "an icon image");
    source.assign(decoded.rgba.get(), decoded.rgba.get() + std::size_t{largest->width} * largest->height * 4);
  } else {
    source = *DecodeDib(largest->bytes, largest->width, largest->height, why);
  }
  std::vector<IcoImage> out = *images;
  for (unsigned size : kIconSizes) {
    bool present = std::any_of(images->begin(), images->end(), [&](const IcoImage& i) { return i.width == size && i.height == size; });
    if (!present) out.push_back({size, size, ScaledPng(source.data(), width, height, size, path)});
  }
  std::string icon;
  AppendLe(icon, 0, 2);
  AppendLe(icon, 1, 2);
  AppendLe(icon, out.size(), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t entry = 6 + 16 * (i < images->size() ? i : 0);
    if (i < images->size()) {
      // The image's own size, which a PNG image tells itself and the directory may state
      // otherwise (Windows picks an image by the directory's size); the file's own
      // colours, planes, bits and length.
      AppendLe(icon, out[i].width >= 256 ? 0 : out[i].width, 1);
      AppendLe(icon, out[i].height >= 256 ? 0 : out[i].height, 1);
      icon += ico.substr(entry + 2, 10);
    } else {
      AppendLe(icon, out[i].width == 256 ? 0 : out[i].width, 1);
      AppendLe(icon, out[i].height == 256 ? 0 : out[i].height, 1);
      AppendLe(icon, 0, 2);   // no palette
      AppendLe(icon, 1, 2);   // planes
      AppendLe(icon, 32, 2);  // bits per pixel
      AppendLe(icon, static_cast<std::uint32_t>(out[i].bytes.size()), 4);
    }
    AppendLe(icon, offset, 4);
    offset += static_cast<std::uint32_t>(out[i].bytes.size());
  }
  for (const IcoImage& image : out) icon += image.bytes;
  return icon;
}

}  // namespace

std::string IconFromIco(const std::string& ico, const std::string& path) {
  if (!IsIco(ico)) throw InputError(path + ": is not a PNG or ICO image");
  // A launcher icon as the kit's is taken byte for byte; any other well-formed .ico
  // keeps its images and gets the sizes it lacks.
  if (!IconProblem(ico)) return ico;
  return CompletedIcon(ico, path);
}

std::string IconFromFile(const std::string& path) {
  std::string icon = ReadWholeFile(PathFromUtf8(path), FileOrigin::kUserInput);
  if (IsPng(icon)) return IconFromPng(icon, path);
  return IconFromIco(icon, path);
}

}  // namespace onefile
