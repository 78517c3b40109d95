// The icon a PNG becomes (onefile-pack icon writes the .ico that build embeds): every
// size holds the whole picture, scaled to fit and centred on transparent pixels, in
// PNGs that carry nothing but pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "packer/icon.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::Scratch;
using packer_test::WriteFile;

namespace {

std::string MakeIcon(const fs::path& input, const fs::path& output) {
  packer_test::RunResult made = Pack({"icon", "--icon", input.string(), "--output", output.string()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return fs::exists(output) ? ReadFile(output) : "";
}

// Chunk types of a PNG in order.
std::vector<std::string> ChunkTypes(const std::string& png) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
    types.push_back(png.substr(at + 4, 4));
    at += 12 + length;
  }
  return types;
}

struct Shape {
  const char* label;
  int width;
  int height;
};

static const Shape kShapes[] = {
    {"wider than high: transparent bands above and below", 300, 200},
    {"higher than wide: transparent bands left and right", 200, 300},
    {"small square: scaled up, no band", 20, 20},
    {"one pixel: scaled up to every size", 1, 1},
    {"a line: the short side never rounds to nothing", 600, 1},
};

}  // namespace

TEST(PackerIcon, EverySizeHoldsTheWholePictureCentredOnTransparency) {
  fs::path dir = Scratch();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.label);
    fs::path png = dir / (std::to_string(shape.width) + "x" + std::to_string(shape.height) + ".png");
    WriteFile(png, packer_test::GradientPng(shape.width, shape.height));
    std::string ico = MakeIcon(png, dir / (png.stem().string() + ".ico"));
    ASSERT_FALSE(onefile::IconProblem(ico).has_value()) << *onefile::IconProblem(ico);
    for (unsigned size : onefile::kIconSizes) {
      SCOPED_TRACE("size " + std::to_string(size));
      std::string image = packer_test::IconImage(ico, size);
      EXPECT_EQ(ChunkTypes(image), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
      packer_test::Picture picture = packer_test::DecodePng(image);
      ASSERT_EQ(picture.width, static_cast<int>(size));
      ASSERT_EQ(picture.height, static_cast<int>(size));
      // Where the picture lands: the longer side fills the square, the shorter one keeps
      // the aspect ratio (at least one pixel) and sits in the middle.
      const int side = static_cast<int>(size);
      const bool wide = shape.width >= shape.height;
      const int along = std::max(1, (side * std::min(shape.width, shape.height) * 2 + std::max(shape.width, shape.height)) /
                                         (2 * std::max(shape.width, shape.height)));
      const int first = (side - along) / 2, last = first + along - 1;
      for (int i = 0; i < side; ++i) {
        const int x = wide ? side / 2 : i, y = wide ? i : side / 2;
        const unsigned char alpha = picture.At(x, y)[3];
        if (i < first || i > last) {
          EXPECT_EQ(alpha, 0) << "outside the picture at " << x << "," << y;
        } else {
          EXPECT_GE(alpha, 100) << "inside the picture at " << x << "," << y;  // the gradient's alpha is 128 to 255
        }
      }
      // Left stays red and right blue, so the picture is neither mirrored nor smeared.
      if (shape.width > 1 && size >= 32) {
        const int mid = first + along / 2;
        const unsigned char* left = picture.At(wide ? 1 : first + 1, wide ? mid : side / 2);
        const unsigned char* right = picture.At(wide ? side - 2 : last - 1, wide ? mid : side / 2);
        EXPECT_GT(left[0], left[2] + 100) << "left edge not red";
        EXPECT_GT(right[2], right[0] + 100) << "right edge not blue";
      }
    }
  }
}

TEST(PackerIcon, SamePictureGivesSameBytesAndAnIcoPassesThroughUnchanged) {
  fs::path dir = Scratch();
  WriteFile(dir / "p.png", packer_test::GradientPng(300, 200));
  std::string first = MakeIcon(dir / "p.png", dir / "first.ico");
  std::string second = MakeIcon(dir / "p.png", dir / "second.ico");
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(first == second) << "the same picture gave different icons";
  fs::path ico = fs::path(ONEFILE_SOURCE_DIR) / "resources" / "default-icon.ico";
  EXPECT_TRUE(MakeIcon(ico, dir / "copy.ico") == ReadFile(ico));
}

TEST(PackerIcon, BrokenPicturesAreRefusedWithTheirName) {
  fs::path dir = Scratch();
  std::string good = packer_test::GradientPng(40, 30);
  struct Case {
    const char* label;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      // The signature makes it look like a PNG; nothing after it is one.
      {"signature then text", good.substr(0, 8) + "this is not a picture", "bad.png: not a readable PNG picture"},
      // Header intact, image data cut off in the middle.
      {"cut in the image data", good.substr(0, good.size() / 2), "bad.png: not a readable PNG picture"},
      // Decoding this would take gigabytes; the header alone says so.
      {"absurd size", [&] {
         std::string big = good;
         big[16] = 0, big[17] = 1, big[18] = 0, big[19] = 0;  // width 65536
         return big;
       }(), "at most 8192"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    WriteFile(dir / "bad.png", row.bytes);
    fs::path out = dir / "bad.ico";
    packer_test::RunResult made = Pack({"icon", "--icon", (dir / "bad.png").string(), "--output", out.string()});
    EXPECT_EQ(made.exit_code, 1) << made.err;
    EXPECT_NE(made.err.find(row.message), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

namespace {

void Put(std::string& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A DIB image of an .ico: BITMAPINFOHEADER, palette, colour rows bottom up, then the
// 1-bit mask; colour(x, y) gives the pixel of row y from the top as a palette index (bits
// 1 to 8) or 0xAARRGGBB (24 and 32 bits), masked(x, y) whether it is transparent.
template <typename Colour, typename Masked>
std::string Dib(unsigned side, unsigned bits, const std::vector<std::uint32_t>& palette, Colour colour, Masked masked) {
  std::string dib;
  Put(dib, 40, 4), Put(dib, side, 4), Put(dib, 2 * side, 4), Put(dib, 1, 2), Put(dib, bits, 2);
  Put(dib, 0, 4), Put(dib, 0, 4), Put(dib, 0, 4), Put(dib, 0, 4), Put(dib, static_cast<std::uint32_t>(palette.size()), 4), Put(dib, 0, 4);
  for (std::uint32_t entry : palette) Put(dib, entry & 0xFFFFFF, 4);
  const std::size_t row_bytes = (side * bits + 31) / 32 * 4, mask_bytes = (side + 31) / 32 * 4;
  for (unsigned y = side; y-- > 0;) {
    std::string row(row_bytes, '\0');
    for (unsigned x = 0; x < side; ++x) {
      const std::uint32_t value = colour(x, y);
      if (bits >= 24) {
        for (unsigned b = 0; b < bits / 8; ++b) row[x * (bits / 8) + b] = static_cast<char>((b == 3 ? value >> 24 : value >> (8 * b)) & 0xFF);
      } else {
        row[x * bits / 8] = static_cast<char>(row[x * bits / 8] | value << (8 - bits - x * bits % 8));
      }
    }
    dib += row;
  }
  for (unsigned y = side; y-- > 0;) {
    std::string row(mask_bytes, '\0');
    for (unsigned x = 0; x < side; ++x) {
      if (masked(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | 0x80 >> x % 8);
    }
    dib += row;
  }
  return dib;
}

// An .ico of images (side and bytes each).
std::string Ico(const std::vector<std::pair<unsigned, std::string>>& images) {
  std::string ico;
  Put(ico, 0, 2), Put(ico, 1, 2), Put(ico, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& [side, bytes] : images) {
    Put(ico, side == 256 ? 0 : side, 1), Put(ico, side == 256 ? 0 : side, 1), Put(ico, 0, 2), Put(ico, 1, 2), Put(ico, 32, 2);
    Put(ico, static_cast<std::uint32_t>(bytes.size()), 4), Put(ico, offset, 4);
    offset += static_cast<std::uint32_t>(bytes.size());
  }
  for (const auto& image : images) ico += image.second;
  return ico;
}

// The images of an .ico by their side, as (bytes) .
std::map<unsigned, std::vector<std::string>> ImagesBySide(const std::string& ico) {
  std::map<unsigned, std::vector<std::string>> out;
  for (unsigned i = 0; i < packer_test::Le(ico, 4, 2); ++i) {
    unsigned side = packer_test::Le(ico, 6 + 16 * i, 1);
    out[side ? side : 256].push_back(ico.substr(packer_test::Le(ico, 6 + 16 * i + 12, 4), packer_test::Le(ico, 6 + 16 * i + 8, 4)));
  }
  return out;
}

}  // namespace

TEST(PackerIcon, AnyWellFormedIcoKeepsItsImagesAndGetsTheSizesItLacks) {
  fs::path dir = Scratch();
  // Top half red, bottom half blue: the rows' order and the colours' byte order show.
  auto halves = [](unsigned side) { return [side](unsigned, unsigned y) { return y < side / 2 ? 0xFFFF0000u : 0xFF0000FFu; }; };
  auto none = [](unsigned, unsigned) { return false; };
  const std::string png48 = packer_test::GradientPng(48, 48);
  struct Case {
    const char* label;
    std::vector<std::pair<unsigned, std::string>> images;
  };
  const std::vector<Case> cases = {
      {"one 32-bit bitmap", {{32, Dib(32, 32, {}, halves(32), none)}}},
      {"one 24-bit bitmap with its mask", {{32, Dib(32, 24, {}, halves(32), none)}}},
      {"one 8-bit bitmap", {{32, Dib(32, 8, {0xFF0000, 0x0000FF}, [](unsigned, unsigned y) { return y < 16 ? 0u : 1u; }, none)}}},
      {"one 4-bit bitmap", {{32, Dib(32, 4, {0xFF0000, 0x0000FF}, [](unsigned, unsigned y) { return y < 16 ? 0u : 1u; }, none)}}},
      {"one 1-bit bitmap", {{32, Dib(32, 1, {0xFF0000, 0x0000FF}, [](unsigned, unsigned y) { return y < 16 ? 0u : 1u; }, none)}}},
      {"a PNG and a smaller bitmap", {{48, png48}, {16, Dib(16, 32, {}, halves(16), none)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "in.ico", Ico(c.images));
    const std::string made = MakeIcon(dir / "in.ico", dir / "out.ico");
    auto by_side = ImagesBySide(made);
    for (unsigned side : onefile::kIconSizes) EXPECT_EQ(by_side.count(side), 1u) << side;
    // The file's own images, byte for byte.
    for (const auto& [side, bytes] : c.images) {
      EXPECT_EQ(by_side[side].size(), 1u);
      if (!by_side[side].empty()) {
        EXPECT_TRUE(by_side[side][0] == bytes) << side;
      }
    }
    // A made size is the largest image scaled: for the bitmaps, red above blue.
    if (c.images.size() == 1) {
      packer_test::Picture made64 = packer_test::DecodePng(by_side[64][0]);
      ASSERT_EQ(made64.width, 64);
      const unsigned char* top = made64.At(32, 4);
      const unsigned char* bottom = made64.At(32, 60);
      EXPECT_GT(top[0], 200) << "red above";
      EXPECT_LT(top[2], 50);
      EXPECT_GT(bottom[2], 200) << "blue below";
      EXPECT_EQ(top[3], 255);
    }
    packer_test::RunResult built = Pack({"build", "--quiet", "--main", packer_test::TestDll("app").string(), "--icon",
                                         (dir / "in.ico").string(), "--output", (dir / "with-icon.exe").string()});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    EXPECT_EQ(packer_test::CheckPe(dir / "with-icon.exe").exit_code, 0);
  }
  // The mask makes pixels transparent where a bitmap has no alpha of its own.
  WriteFile(dir / "masked.ico", Ico({{32, Dib(32, 24, {}, halves(32), [](unsigned, unsigned y) { return y < 16; })}}));
  packer_test::Picture masked = packer_test::DecodePng(ImagesBySide(MakeIcon(dir / "masked.ico", dir / "masked-out.ico"))[64][0]);
  ASSERT_EQ(masked.width, 64);
  EXPECT_EQ(masked.At(32, 4)[3], 0);
  EXPECT_EQ(masked.At(32, 60)[3], 255);
}

TEST(PackerIcon, ARefusedIcoSaysWhatWouldWork) {
  fs::path dir = Scratch();
  auto red = [](unsigned, unsigned) { return 0xFFFF0000u; };
  auto none = [](unsigned, unsigned) { return false; };
  std::string sixteen_bits = Dib(32, 32, {}, red, none);
  sixteen_bits[14] = 16;
  std::string outside = Ico({{32, Dib(32, 32, {}, red, none)}});
  packer_test::PutLe(outside, 6 + 12, 1u << 20, 4);
  struct Case {
    const char* label;
    std::string ico;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a 16-bit bitmap", Ico({{32, sixteen_bits}}), "image 1 (32x32) is a bitmap of 16 bits per pixel"},
      {"an image outside the file", outside, "image 1 (32x32) lies outside the file"},
      {"a bitmap of another size", Ico({{48, Dib(32, 32, {}, red, none)}}), "of another size than its directory entry says"},
      {"a directory longer than the file", Ico({{32, Dib(32, 32, {}, red, none)}}).substr(0, 12), "longer than the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "bad.ico", c.ico);
    packer_test::RunResult made = Pack({"icon", "--icon", (dir / "bad.ico").string(), "--output", (dir / "out.ico").string()});
    EXPECT_EQ(made.exit_code, 1);
    EXPECT_EQ(made.err.rfind("onefile-pack: --icon " + (dir / "bad.ico").string() + ": icon ", 0), 0u) << made.err;
    EXPECT_NE(made.err.find(c.reason), std::string::npos) << made.err;
    EXPECT_NE(made.err.find("(a PNG picture of at least 256x256 pixels works as well)\n"), std::string::npos) << made.err;
  }
}
