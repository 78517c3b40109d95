// A PNG file read chunk by chunk before any pixel is decoded: what its header says the
// image data must inflate to and what decoding it will hold in memory, so that a picture
// is refused before the decoder can take more than a stated amount, and the file handed
// to the decoder with its image data in one chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace onefile {

// The most memory that decoding one picture may take (stb_image's buffers: the image
// data, its inflated bytes, the pixels and their conversion to 8-bit RGBA). An 8192 x
// 8192 8-bit RGBA picture takes 512 MiB.
inline constexpr std::uint64_t kPngDecodeLimit = 576ull << 20;

struct PngLayout {
  std::uint32_t width = 0, height = 0;
  unsigned depth = 0, colour = 0;  // IHDR's bit depth and colour type
  bool interlaced = false;
  bool transparency = false;       // a tRNS chunk
  bool apple = false;              // Apple's CgBI form: image data deflated without zlib header
  std::uint64_t inflated_size = 0;  // what the image data must inflate to: rows and filter bytes
  std::uint64_t decode_peak = 0;    // the most that decoding holds at once
  // The file as the decoder gets it: every chunk as it was up to the first IDAT, the
  // image data of all IDAT chunks in one chunk there, then IEND. Empty IDAT chunks,
  // which a decoder may copy from a null buffer, are gone.
  std::string normalized;
  std::size_t image_data_at = 0;    // where the one IDAT chunk's data lies in normalized
  std::size_t image_data_size = 0;
};

// The layout of the PNG file bytes, checked against the bytes there are: signature,
// IHDR first with a valid depth and colour type, chunks inside the file, IEND at the
// end, image data present. Nothing when any of that fails; problem then says why.
std::optional<PngLayout> ReadPngLayout(const std::string& bytes, std::string* problem);

}  // namespace onefile
