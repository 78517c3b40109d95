// The icon a PNG becomes (onefile-pack icon writes the .ico that build embeds): every
// size holds the whole picture, scaled to fit and centred on transparent pixels, in
// PNGs that carry nothing but pixels.
#include <gtest/gtest.h>

#include <filesystem>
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
