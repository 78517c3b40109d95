// The decoder and the scaler of stb. The code paths used here are integer arithmetic
// (PNG decoding, inflate) or single-precision float arithmetic without library calls
// (scaling 8-bit sRGB goes through lookup tables both ways), and the build turns
// floating-point contraction off, so gcc and mingw-w64 gcc, both on SSE2, compute the
// same pixels.
#include "packer/picture.h"

#include <vector>

#include "packer/errors.h"
#include "packer/png_layout.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace onefile {

// The pixels come from stb's allocator, so a plain delete[] must not release them.
void PixelsFree::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

// The layout is read first because it supplies the numbers that the checks below compare. On
// return either rgba or problem is set, never both.
DecodedPng DecodePng(const std::string& png, std::uint32_t largest_side, const std::string& role) {
  DecodedPng out;
  std::string problem;
  auto layout = ReadPngLayout(png, &problem);
  if (!layout) {
    out.problem = "is not a readable PNG picture (" + problem + ")";
    return out;
  }
  const std::string size = std::to_string(layout->width) + "x" + std::to_string(layout->height);
  if (layout->width > largest_side || layout->height > largest_side) {
    out.problem = "is " + size + " pixels; " + role + " may have at most " + std::to_string(largest_side) +
                  " on each side";
    return out;
  }
  // stb takes lengths as int, so normalized must fit one. The casts below also rest on the peak
  // limit: decode_peak is at least inflated_size, which keeps the trial buffer within 576 MiB.
  if (layout->decode_peak > kPngDecodeLimit || layout->normalized.size() > INT32_MAX) {
    out.problem = "would take " + std::to_string(layout->decode_peak >> 20) + " MiB to decode (" + size + " pixels at " +
                  std::to_string(layout->depth) + " bits), more than the " + std::to_string(kPngDecodeLimit >> 20) +
                  " MiB onefile-pack allows";
    return out;
  }
  {
    // A trial inflation into a buffer that stb cannot enlarge. The block ends before the real
    // decoding so that this buffer, which decode_peak does not count, is released by then.
    std::vector<char> inflated(static_cast<std::size_t>(layout->inflated_size));
    const char* data = layout->normalized.data() + layout->image_data_at;
    const int data_size = static_cast<int>(layout->image_data_size);
    const int room = static_cast<int>(inflated.size());
    const int got = layout->apple ? stbi_zlib_decode_noheader_buffer(inflated.data(), room, data, data_size)
                                  : stbi_zlib_decode_buffer(inflated.data(), room, data, data_size);
    // Only a negative result is refused here; data that inflates to fewer bytes goes on to the
    // full decoding below.
    if (got < 0) {
      out.problem = "is not a readable PNG picture (its image data is damaged or inflates to more than the " +
                    std::to_string(layout->inflated_size) + " bytes of its " + size + " pixels)";
      return out;
    }
  }
  int channels = 0;
  // Asking for 4 channels gives rows of width * 4 bytes whatever the file's colour type, the form
  // ScaleRgba takes.
  out.rgba.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(layout->normalized.data()),
                                       static_cast<int>(layout->normalized.size()), &out.width, &out.height, &channels, 4));
  if (!out.rgba) out.problem = "is not a readable PNG picture (" + Printable(stbi_failure_reason()) + ")";
  return out;
}

bool ScaleRgba(const unsigned char* rgba, int width, int height, unsigned char* out, int fit_width, int fit_height,
               int out_stride) {
  // Input rows are packed, so their stride is width * 4. out_stride may be larger than fit_width *
  // 4, which lets the result land inside a wider picture. Channel 3, the fourth byte, is alpha.
  return stbir_resize_uint8_generic(rgba, width, height, width * 4, out, fit_width, fit_height, out_stride,
                                    /* num_channels */ 4, /* alpha_channel */ 3, /* flags */ 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB, nullptr) != 0;
}

}  // namespace onefile
