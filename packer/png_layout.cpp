// The sizes follow the PNG format (rows of filter byte and pixels, Adam7's seven passes)
// and how stb_image allocates: its image data buffer, its inflate buffer grown by
// doubling from a first guess, the pixels (twice for an interlaced picture: the passes
// and the whole), then one conversion to the requested four channels and to 8 bits.
#include "packer/png_layout.h"

#include <algorithm>
#include <array>

namespace onefile {
namespace {

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// stb_image's own limit on a side; it also keeps every size below in 64 bits.
constexpr std::uint32_t kLargestSide = 1u << 24;

std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void AppendBe32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift & 0xFF));
}

std::uint32_t Crc32(const std::string& bytes, std::size_t at, std::size_t length) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = at; i < at + length; ++i) crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Samples per pixel as the image data stores them; 0 for a colour type PNG has not.
unsigned Channels(unsigned colour) {
  switch (colour) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey and alpha
    case 6: return 4;  // RGBA
    default: return 0;
  }
}

bool DepthAllowed(unsigned colour, unsigned depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
  }
}

// Filter byte and packed samples of rows rows of width pixels.
std::uint64_t RowsSize(std::uint64_t width, std::uint64_t rows, std::uint64_t bits_per_pixel) {
  if (width == 0 || rows == 0) return 0;
  return rows * (1 + (width * bits_per_pixel + 7) / 8);
}

std::uint64_t InflatedSize(const PngLayout& png) {
  const std::uint64_t bits = std::uint64_t{Channels(png.colour)} * png.depth;
  if (!png.interlaced) return RowsSize(png.width, png.height, bits);
  // Adam7: each pass's first column and row, and its steps.
  static const unsigned kX0[] = {0, 4, 0, 2, 0, 1, 0}, kY0[] = {0, 0, 4, 0, 2, 0, 1};
  static const unsigned kDx[] = {8, 8, 4, 4, 2, 2, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    std::uint64_t w = png.width > kX0[pass] ? (png.width - kX0[pass] + kDx[pass] - 1) / kDx[pass] : 0;
    std::uint64_t h = png.height > kY0[pass] ? (png.height - kY0[pass] + kDy[pass] - 1) / kDy[pass] : 0;
    total += RowsSize(w, h, bits);
  }
  return total;
}

std::uint64_t DecodePeak(const PngLayout& png, std::uint64_t image_data) {
  const std::uint64_t pixels = std::uint64_t{png.width} * png.height;
  const std::uint64_t sample = png.depth == 16 ? 2 : 1;
  const unsigned channels = Channels(png.colour);
  // The inflate buffer starts at stb's guess and doubles until the data fits; the old
  // block is held while the new one is filled.
  const std::uint64_t guess = (std::uint64_t{png.width} * png.depth + 7) / 8 * png.height * channels + png.height;
  std::uint64_t inflate = std::max<std::uint64_t>(guess, 1);
  while (inflate < png.inflated_size) inflate *= 2;
  const std::uint64_t growing = inflate > guess ? inflate / 2 : 0;
  // Pixels as decoded: with a transparency colour one more channel, a palette expanded
  // to four; the passes of an interlaced picture beside the whole.
  const std::uint64_t out_channels = png.colour == 3 ? 4 : channels + (png.transparency ? 1 : 0);
  const std::uint64_t decoded = pixels * out_channels * sample;
  const std::uint64_t rgba = pixels * 4 * sample;
  std::uint64_t peak = image_data + inflate + growing;
  peak = std::max(peak, inflate + decoded * (png.interlaced ? 2 : 1));
  peak = std::max(peak, decoded + rgba);
  if (png.depth == 16) peak = std::max(peak, rgba + pixels * 4);
  return peak;
}

}  // namespace

std::optional<PngLayout> ReadPngLayout(const std::string& bytes, std::string* problem) {
  auto refuse = [&](const std::string& why) -> std::optional<PngLayout> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (bytes.compare(0, kSignature.size(), kSignature) != 0) return refuse("no PNG signature");
  PngLayout png;
  std::string image_data;
  std::string& out = png.normalized;
  out = kSignature;
  bool seen_header = false, seen_data = false, ended = false;
  for (std::size_t at = kSignature.size(); !ended;) {
    if (bytes.size() - at < 12) return refuse("its chunks end before IEND");
    const std::uint32_t length = Be32(bytes, at);
    if (length > bytes.size() - at - 12) return refuse("a chunk reaches past the end of the file");
    const std::string type = bytes.substr(at + 4, 4);
    const std::size_t data = at + 8;
    if (!seen_header) {
      if (type != "IHDR" || length != 13) return refuse("it does not begin with its 13-byte IHDR chunk");
      png.width = Be32(bytes, data);
      png.height = Be32(bytes, data + 4);
      png.depth = static_cast<unsigned char>(bytes[data + 8]);
      png.colour = static_cast<unsigned char>(bytes[data + 9]);
      const unsigned interlace = static_cast<unsigned char>(bytes[data + 12]);
      if (png.width == 0 || png.height == 0 || png.width > kLargestSide || png.height > kLargestSide) {
        return refuse("its size " + std::to_string(png.width) + "x" + std::to_string(png.height) + " is no picture's");
      }
      if (Channels(png.colour) == 0 || !DepthAllowed(png.colour, png.depth)) {
        return refuse("colour type " + std::to_string(png.colour) + " at " + std::to_string(png.depth) +
                      " bits is no PNG format");
      }
      if (bytes[data + 10] != 0 || bytes[data + 11] != 0 || interlace > 1) {
        return refuse("its compression, filter or interlace method is none that PNG defines");
      }
      png.interlaced = interlace == 1;
      seen_header = true;
    } else if (type == "IDAT") {
      image_data.append(bytes, data, length);
      seen_data = true;
      at = data + length + 4;
      continue;
    } else if (type == "IEND") {
      ended = true;
    } else if (seen_data) {
      // The decoder reads nothing between the image data and IEND.
      at = data + length + 4;
      continue;
    } else if (type == "tRNS") {
      png.transparency = true;
    } else if (type == "CgBI") {
      png.apple = true;
    }
    if (type == "IEND") {
      if (image_data.empty()) return refuse("it holds no image data");
      AppendBe32(out, static_cast<std::uint32_t>(image_data.size()));
      const std::size_t chunk = out.size();
      out += "IDAT";
      png.image_data_at = out.size();
      png.image_data_size = image_data.size();
      out += image_data;
      AppendBe32(out, Crc32(out, chunk, out.size() - chunk));
    }
    out.append(bytes, at, 12 + length);
    at = data + length + 4;
  }
  png.inflated_size = InflatedSize(png);
  png.decode_peak = DecodePeak(png, image_data.size());
  return png;
}

}  // namespace onefile
