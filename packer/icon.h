// The launcher's icon: seven square 32-bit PNG images of 16 to 256 pixels in one .ico.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace onefile {

// The sizes every launcher icon holds, in this order (resource ids 1 to 7).
inline constexpr std::array<unsigned, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// Why ico (the bytes of an .ico file) is not a launcher icon: it must hold exactly the
// seven sizes, each once, square, 32 bits per pixel and stored as PNG. Nothing when it is.
std::optional<std::string> IconProblem(const std::string& ico);

// Makes a launcher icon from the bytes of a PNG picture read from png_path (stb_image,
// stb_image_resize and stb_image_write): each size is the picture scaled to fit, centred
// on a transparent square. Only the pixel data goes into the PNGs (no time or text
// chunks), and the arithmetic is the same on every host, so the same picture gives the
// same bytes whichever system packs it. InputError naming png_path when the bytes are no
// readable PNG or larger than 8192 pixels on a side.
std::string IconFromPng(const std::string& png, const std::string& png_path);

// The launcher icon made from the bytes of an .ico read from path: the file as it is when
// it holds the seven sizes as IconProblem wants them, else its own images and each of the
// seven sizes it lacks, made from its largest image. InputError naming path when the
// bytes are no well-formed .ico or an image does not decode.
std::string IconFromIco(const std::string& ico, const std::string& path);

// The launcher icon for --icon path: an .ico as it is, once IconProblem finds nothing
// wrong, or the icon made from a PNG picture. InputError naming path otherwise.
std::string IconFromFile(const std::string& path);

// True when bytes start with the PNG signature.
bool IsPng(const std::string& bytes);

// True when bytes begin as an .ico file does: reserved 0, type 1, one image or more.
bool IsIco(const std::string& bytes);

}  // namespace onefile
