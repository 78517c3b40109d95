// The splash picture as a launcher stores it: the pixels the launcher hands to the
// system as they are (premultiplied BGRA, rows top first), scaled down to fit the box
// when larger, the time limit beside them, and what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packer/launcher_image.h"
#include "packer/pe_image.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::Scratch;
using packer_test::TestDll;
using packer_test::WriteFile;

namespace {

// Packs the test DLL with extra build options into dir/App.exe.
packer_test::RunResult PackApp(const fs::path& dir, std::vector<std::string> extra) {
  // The output is a fixed App.exe, so a second call with the same dir writes to the same path, and
  // a later ReadStored or list sees the newest build. Tests that pack several times in one folder
  // depend on this.
  std::vector<std::string> args = {"build", "--main", TestDll("app").string(), "--level", "1",
                                   "--output", (dir / "App.exe").string()};
  // The extra options go in as given, repeats included, which lets a case pass --splash twice.
  args.insert(args.end(), extra.begin(), extra.end());
  return Pack(args);
}

// Keeps the file's bytes beside what was parsed out of them, so the bytes live as long as the
// parsed launcher.
struct Stored {
  std::string image;
  onefile::PackedLauncher launcher;
};

// Parses the executable in two steps, first as a PE image and then as a packed launcher. gtest's
// ASSERT macros need a void function, so each step is checked with EXPECT and then guarded by an
// if. On failure the caller gets a default-constructed launcher and the test is already marked as
// failed.
Stored ReadStored(const fs::path& exe) {
  Stored stored;
  stored.image = ReadFile(exe);
  auto image = onefile::ParsePeImage(stored.image);
  EXPECT_TRUE(image.has_value());
  if (!image) return stored;
  auto launcher = onefile::ReadPackedLauncher(*image);
  EXPECT_TRUE(launcher.has_value());
  if (launcher) stored.launcher = *launcher;
  return stored;
}

// Pixels lie row after row without padding, four bytes each: with width 3, pixel (1, 2) starts at
// (2 * 3 + 1) * 4 = 28. There is no bounds check here, so callers first assert the size of
// splash_pixels. The cast to unsigned char keeps 255 from reading as -1 where char is signed.
std::vector<int> PixelAt(const onefile::PackedLauncher& launcher, unsigned x, unsigned y) {
  std::size_t at = (std::size_t{y} * launcher.splash_width + x) * 4;
  std::vector<int> bgra;
  for (int i = 0; i < 4; ++i) bgra.push_back(static_cast<unsigned char>(launcher.splash_pixels[at + i]));
  return bgra;
}

TEST(PackerSplash, StoresPremultipliedBgraRowsTopFirstAndTheTimeLimit) {
  fs::path dir = Scratch();
  // Red to blue from left to right, alpha 255, 192 and 128 from top to bottom.
  WriteFile(dir / "s.png", packer_test::GradientPng(3, 3));
  // 7 differs from the 15 seconds that list shows when no limit is given, so a dropped option
  // would be noticed.
  packer_test::RunResult made = PackApp(dir, {"--splash", (dir / "s.png").string(), "--splash-timeout", "7"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  Stored stored = ReadStored(dir / "App.exe");
  const onefile::PackedLauncher& launcher = stored.launcher;
  ASSERT_EQ(launcher.splash_width, 3u);
  ASSERT_EQ(launcher.splash_height, 3u);
  EXPECT_EQ(launcher.splash_timeout, 7u);
  // 3 * 3 pixels of 4 bytes; PixelAt below needs them all.
  ASSERT_EQ(launcher.splash_pixels.size(), 36u);
  struct Case {
    unsigned x, y;
    std::vector<int> bgra;
  };
  // Each colour byte is colour * alpha / 255, rounded to nearest: at (1, 1) 127 * 192 / 255 = 95.6
  // and 128 * 192 / 255 = 96.4 both give 96.
  const Case cases[] = {
      {0, 0, {0, 0, 255, 255}},    // opaque red: red is the third byte
      {2, 0, {255, 0, 0, 255}},    // opaque blue first
      {1, 1, {96, 0, 96, 192}},    // 127 and 128 at alpha 192, rounded
      {0, 2, {0, 0, 128, 128}},    // the bottom row is the last
      {1, 2, {64, 0, 64, 128}},
      {2, 2, {128, 0, 0, 128}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
    EXPECT_EQ(PixelAt(launcher, row.x, row.y), row.bgra);
  }
}

TEST(PackerSplash, ListNamesTheSplashAndABuildWithoutOneStoresNothing) {
  fs::path dir = Scratch();
  WriteFile(dir / "s.png", packer_test::GradientPng(30, 20));
  ASSERT_EQ(PackApp(dir, {"--splash", (dir / "s.png").string()}).exit_code, 0);
  packer_test::RunResult listed = Pack({"list", (dir / "App.exe").string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // No --splash-timeout was passed, so the 15 s here is the default.
  EXPECT_NE(listed.err.find("splash: 30x20 pixels, shown until the application's first window, at most 15 s\n"),
            std::string::npos)
      << listed.err;

  ASSERT_EQ(PackApp(dir, {}).exit_code, 0);
  listed = Pack({"list", (dir / "App.exe").string()});
  EXPECT_EQ(listed.err.find("splash"), std::string::npos) << listed.err;
  Stored plain = ReadStored(dir / "App.exe");
  EXPECT_TRUE(plain.launcher.splash_pixels.empty());
  // The sum checks all three fields at once, since each must be zero in a build without a splash.
  EXPECT_EQ(plain.launcher.splash_width + plain.launcher.splash_height + plain.launcher.splash_timeout, 0u);
}

TEST(PackerSplash, LargerPicturesAreScaledDownIntoTheBoxKeepingTheirAspect) {
  fs::path dir = Scratch();
  struct Case {
    int width, height;
    unsigned stored_width, stored_height;
  };
  // One factor serves both sides, the smaller of 1152 / width and 648 / height, and never
  // enlarges. For 1153x648 the height becomes 648 * 1152 / 1153 = 647.4, stored as 647; for 1x2048
  // the width would be 0.3 and is held at 1.
  const Case cases[] = {
      {1152, 648, 1152, 648},   // the box itself stays
      {1153, 648, 1152, 647},   // one pixel too wide
      {2048, 2048, 648, 648},   // the height decides
      {2048, 100, 1152, 56},    // the width decides; 56.25 rounds down
      {1, 2048, 1, 648},        // never narrower than one pixel
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    WriteFile(dir / "s.png", packer_test::GradientPng(row.width, row.height));
    packer_test::RunResult made = PackApp(dir, {"--splash", (dir / "s.png").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Stored stored = ReadStored(dir / "App.exe");
    const onefile::PackedLauncher& launcher = stored.launcher;
    // A wrong size ends the whole test here, because PixelAt would otherwise compute its offsets
    // from a width that does not match the row.
    ASSERT_EQ(launcher.splash_width, row.stored_width);
    ASSERT_EQ(launcher.splash_height, row.stored_height);
    ASSERT_EQ(launcher.splash_pixels.size(), std::size_t{row.stored_width} * row.stored_height * 4);
    // Scaled, the picture keeps its corners: opaque red at the top left, blue at half
    // alpha, premultiplied, at the bottom right (the box's filter blurs a little).
    if (row.width > 1) {
      // A picture one pixel wide is left out because its two corners share a column and cannot be
      // red and blue.
      std::vector<int> top_left = PixelAt(launcher, 0, 0);
      std::vector<int> bottom_right = PixelAt(launcher, row.stored_width - 1, row.stored_height - 1);
      const std::vector<int> want_top_left = {0, 0, 255, 255}, want_bottom_right = {128, 0, 0, 128};
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(top_left[i], want_top_left[i], 4) << "byte " << i;
        EXPECT_NEAR(bottom_right[i], want_bottom_right[i], 4) << "byte " << i;
      }
    }
  }
}

TEST(PackerSplash, RefusedSplashesNameTheirReasonAndWriteNothing) {
  fs::path dir = Scratch();
  WriteFile(dir / "good.png", packer_test::GradientPng(4, 4));
  WriteFile(dir / "wide.png", packer_test::GradientPng(2049, 2));
  WriteFile(dir / "text.png", "not a picture");
  const std::string good = (dir / "good.png").string();
  struct Case {
    const char* label;
    std::vector<std::string> extra;
    std::string message;
  };
  const Case cases[] = {
      {"no PNG", {"--splash", (dir / "text.png").string()}, "--splash " + (dir / "text.png").string() + ": is not a PNG image (a splash is a PNG)"},
      {"too wide", {"--splash", (dir / "wide.png").string()}, "wide.png: the picture is 2049x2 pixels; a splash picture may have at most 2048"},
      {"missing", {"--splash", (dir / "none.png").string()}, "none.png"},
      {"time limit zero", {"--splash", good, "--splash-timeout", "0"}, "--splash-timeout takes a number from 1 to 3600"},
      {"time limit too long", {"--splash", good, "--splash-timeout", "3601"}, "--splash-timeout takes a number from 1 to 3600"},
      {"time limit no number", {"--splash", good, "--splash-timeout", "5s"}, "--splash-timeout takes a number"},
      {"time limit alone", {"--splash-timeout", "5"}, "give --splash FILE.png too"},
      {"given twice", {"--splash", good, "--splash", good}, "--splash given twice"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    packer_test::RunResult made = PackApp(dir, row.extra);
    EXPECT_EQ(made.exit_code, 1) << made.err;
    EXPECT_NE(made.err.find(row.message), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(dir / "App.exe"));
  }
  packer_test::RunResult payload =
      Pack({"payload", "--main", TestDll("app").string(), "--splash", good, "--output", (dir / "p.bin").string()});
  EXPECT_EQ(payload.exit_code, 1);
  EXPECT_NE(payload.err.find("--splash belongs to build"), std::string::npos) << payload.err;
}

}  // namespace
