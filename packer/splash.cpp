#include "packer/splash.h"

#include <algorithm>
#include <vector>

#include "packer/errors.h"
#include "packer/files.h"
#include "packer/icon.h"
#include "packer/picture.h"

namespace onefile {

void FitSplashBox(std::uint32_t width, std::uint32_t height, std::uint32_t* fit_width, std::uint32_t* fit_height) {
  *fit_width = width;
  *fit_height = height;
  if (width <= kSplashBoxWidth && height <= kSplashBoxHeight) return;
  // The products are taken in 64 bits, since a 32-bit side times the box could overflow. 2000x1000
  // gives 1296000 >= 1152000, so the width becomes 1152 and the height 576. For 1x2048 the width
  // rounds to 0 and is raised to 1.
  const std::uint64_t w = width, h = height;
  // Whichever side reaches the box first at a common scale decides it.
  if (w * kSplashBoxHeight >= h * kSplashBoxWidth) {
    *fit_width = kSplashBoxWidth;
    *fit_height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (h * kSplashBoxWidth * 2 + w) / (w * 2)));
  } else {
    *fit_height = kSplashBoxHeight;
    *fit_width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (w * kSplashBoxHeight * 2 + h) / (h * 2)));
  }
}

SplashPicture SplashFromPng(const std::string& png, const std::string& png_path) {
  if (!IsPng(png)) throw InputError(png_path + ": is not a PNG image (a splash is a PNG)");
  DecodedPng picture = DecodePng(png, kLargestSplashSource, "a splash picture");
  if (picture.problem) {
    const std::string& why = *picture.problem;
    throw InputError(png_path + ": " + (why.compare(0, 7, "is not ") == 0 ? why.substr(3) : "the picture " + why));
  }
  SplashPicture splash;
  FitSplashBox(static_cast<std::uint32_t>(picture.width), static_cast<std::uint32_t>(picture.height), &splash.width,
               &splash.height);
  const std::size_t count = std::size_t{splash.width} * splash.height;
  const unsigned char* rgba = picture.rgba.get();
  std::vector<unsigned char> scaled;
  if (splash.width != static_cast<std::uint32_t>(picture.width) ||
      splash.height != static_cast<std::uint32_t>(picture.height)) {
    scaled.resize(count * 4);
    if (!ScaleRgba(rgba, picture.width, picture.height, scaled.data(), static_cast<int>(splash.width),
                   static_cast<int>(splash.height), static_cast<int>(splash.width) * 4)) {
      throw ToolError(png_path + ": scaling the splash picture to " + std::to_string(splash.width) + "x" +
                      std::to_string(splash.height) + " failed");
    }
    rgba = scaled.data();
  }
  splash.bgra.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* from = rgba + i * 4;
    const unsigned alpha = from[3];
    auto premultiplied = [alpha](unsigned colour) { return static_cast<char>((colour * alpha + 127) / 255); };
    splash.bgra[i * 4 + 0] = premultiplied(from[2]);
    splash.bgra[i * 4 + 1] = premultiplied(from[1]);
    splash.bgra[i * 4 + 2] = premultiplied(from[0]);
    splash.bgra[i * 4 + 3] = static_cast<char>(alpha);
  }
  return splash;
}

SplashPicture SplashFromFile(const std::string& path) {
  return SplashFromPng(ReadWholeFile(PathFromUtf8(path), FileOrigin::kUserInput), path);
}

}  // namespace onefile
