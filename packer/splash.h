// The splash picture: a PNG converted once, at pack time, into the pixels the launcher
// hands to the system as they are (32-bit premultiplied BGRA, what a layered window's
// per-pixel alpha takes), so that the launcher decodes nothing.
#pragma once

#include <cstdint>
#include <string>

namespace onefile {

// A larger PNG is refused: a splash this size already fills a 4K screen's height.
inline constexpr std::uint32_t kLargestSplashSource = 2048;
// A picture larger than this box (60% of a 1920x1080 screen) is scaled down to fit it,
// keeping its aspect ratio; a smaller one keeps its size.
inline constexpr std::uint32_t kSplashBoxWidth = 1152;
inline constexpr std::uint32_t kSplashBoxHeight = 648;
// Seconds after the application started that the splash closes at the latest.
inline constexpr std::uint32_t kDefaultSplashTimeout = 15;
inline constexpr std::uint32_t kLargestSplashTimeout = 3600;

struct SplashPicture {
  std::uint32_t width = 0, height = 0;
  // width * height pixels, rows top to bottom, each B, G, R, A with the colours
  // multiplied by alpha (rounded). Empty: the build has no splash.
  std::string bgra;
};

// The width and height that width x height takes in the box: itself when it fits, else
// scaled down to touch the box on one side, the other side rounded (at least 1).
void FitSplashBox(std::uint32_t width, std::uint32_t height, std::uint32_t* fit_width, std::uint32_t* fit_height);

// The splash picture made from the bytes of a PNG read from png_path. InputError naming
// png_path when the bytes are no readable PNG, larger than kLargestSplashSource on a
// side or would take more than the decode limit.
SplashPicture SplashFromPng(const std::string& png, const std::string& png_path);

// The splash picture for --splash path. InputError naming path when it is no PNG or
// SplashFromPng refuses it; a missing or unreadable file as ReadWholeFile says.
SplashPicture SplashFromFile(const std::string& path);

}  // namespace onefile
