// PNG pictures as pixels: decoding bounded against untrusted bytes, and scaling, by
// Debian's stb headers (compiled into picture.cpp, nothing else sees them). The icon and
// the splash picture both start here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace onefile {

// A picture's 8-bit RGBA pixels (not premultiplied, rows top to bottom), or why it has none.
struct PixelsFree {
  void operator()(unsigned char* pixels) const;
};
struct DecodedPng {
  std::unique_ptr<unsigned char, PixelsFree> rgba;
  int width = 0, height = 0;
  std::optional<std::string> problem;
};

// Decodes png, refused before stb decodes anything when its layout is broken, it is
// larger than largest_side on a side (the problem then names it as role, e.g. "an icon
// source"), decoding it would take more than kPngDecodeLimit, or its image data does not
// inflate within the size its header gives (checked by inflating into a buffer of
// exactly that size): stb's own inflate grows its buffer without a bound. A problem
// starts with "is " or "would ", to follow the file's name.
DecodedPng DecodePng(const std::string& png, std::uint32_t largest_side, const std::string& role);

// rgba (width x height) scaled to fit_width x fit_height into out, whose rows are
// out_stride bytes apart: gamma-correct filtering with the alpha channel handled as
// coverage (colours weighted by it), so transparent edges keep no dark fringe. Single-
// precision arithmetic through lookup tables, the same pixels on every host. False when
// stb refuses.
bool ScaleRgba(const unsigned char* rgba, int width, int height, unsigned char* out, int fit_width, int fit_height,
               int out_stride);

}  // namespace onefile
