// --icon with an .ico: the check of its directory and images. An icon it accepts must
// have images that decode, each of the size its directory entry states.
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "fuzz/fuzz_support.h"
#include "packer/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string ico(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> problem;
  // Any well-formed .ico is completed to a launcher icon (or refused as bad input): one
  // that holds every size of a launcher icon, each in a square directory entry.
  fuzz::Refusable([&] {
    const std::string completed = onefile::IconFromIco(ico, "fuzz.ico");
    const unsigned entries = static_cast<unsigned char>(completed[4]) | static_cast<unsigned char>(completed[5]) << 8;
    for (unsigned side : onefile::kIconSizes) {
      bool held = false;
      for (unsigned i = 0; i < entries && 6 + 16 * i + 16 <= completed.size(); ++i) {
        unsigned width = static_cast<unsigned char>(completed[6 + 16 * i]), height = static_cast<unsigned char>(completed[7 + 16 * i]);
        held = held || ((width ? width : 256) == side && (height ? height : 256) == side);
      }
      if (!held) fuzz::Finding("a completed icon lacks a launcher icon's size");
    }
  });
  if (!fuzz::Refusable([&] { problem = onefile::IconProblem(ico); }) || problem) return 0;
  if (size < 6) fuzz::Finding("accepted an icon without a header");
  unsigned count = data[4] | data[5] << 8;
  for (unsigned i = 0; i < count; ++i) {
    size_t entry = 6 + 16 * i;
    if (entry + 16 > size) fuzz::Finding("accepted an icon whose directory is cut short");
    unsigned side = data[entry] == 0 ? 256 : data[entry];
    uint32_t length = data[entry + 8] | data[entry + 9] << 8 | data[entry + 10] << 16 | uint32_t(data[entry + 11]) << 24;
    uint32_t offset = data[entry + 12] | data[entry + 13] << 8 | data[entry + 14] << 16 | uint32_t(data[entry + 15]) << 24;
    if (offset > size || length > size - offset) fuzz::Finding("accepted an image outside the icon");
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data + offset, static_cast<int>(length), &width, &height, &channels, 4);
    if (pixels == nullptr) fuzz::Finding("accepted an image that does not decode");
    stbi_image_free(pixels);
    if (unsigned(width) != side || unsigned(height) != side) fuzz::Finding("accepted an image of another size");
  }
  return 0;
}
