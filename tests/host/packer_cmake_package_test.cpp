// The installed package: `cmake --install` gives a self-contained onefile-pack whose
// onefile_add_executable() packs a CMake-built Windows application.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "packer_test_support.h"

namespace fs = std::filesystem;


TEST(PackerCmakePackage, InstalledPackageBuildsAWorkingLauncher) {
  fs::path scratch = packer_test::Scratch();
  fs::path prefix = scratch / "prefix", build = scratch / "user";
  fs::path host_build = fs::path(ONEFILE_PACK_PATH).parent_path().parent_path();
  packer_test::RunResult installed = packer_test::Run({"cmake", "--install", host_build.string(), "--prefix", prefix.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;

  // The build tree must play no part: the installed tool finds the kit beside itself.
  // Moving the prefix proves it is relocatable too.
  fs::path moved = scratch / "moved";
  fs::rename(prefix, moved);
  fs::path source = fs::path(ONEFILE_SOURCE_DIR);
  packer_test::RunResult configured =
      packer_test::Run({"cmake", "-S", (source / "tests" / "cmake-package").string(), "-B", build.string(), "-G", "Ninja",
           "-DCMAKE_TOOLCHAIN_FILE=" + (source / "cmake" / "mingw-w64-x86_64.cmake").string(),
           "-DCMAKE_PREFIX_PATH=" + moved.string()});
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  packer_test::RunResult built = packer_test::Run({"cmake", "--build", build.string()});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;

  fs::path exe = build / "hello_app.exe";
  ASSERT_TRUE(fs::exists(exe));
  packer_test::RunResult listed = packer_test::Run({(moved / "bin" / "onefile-pack").string(), "list", exe.string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("  hello.dll\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  docs\\readme.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  sub\\greeting.txt\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("hello.dll"), 14u) << "the main entry comes first: " << listed.out;

  // Under Wine the launcher unpacks and runs the application; its exit code (17) is
  // below 256, so Wine's 8-bit view of it is exact.
  packer_test::RunResult ran =
      packer_test::Run({"wine", exe.string(), "one", "two"}, packer_test::WineEnvironment(scratch / "wineprefix"));
  EXPECT_EQ(ran.exit_code, 17) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("hello from the package, 3 arguments"), std::string::npos) << ran.out;

  // CACHE: cached mode, the first start unpacks and the second runs from the kept copy.
  fs::path cached = build / "hello_cached.exe";
  packer_test::RunResult cached_listed = packer_test::Run({(moved / "bin" / "onefile-pack").string(), "list", cached.string()});
  EXPECT_NE(cached_listed.err.find("target directory: {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\nmode: cached"), std::string::npos)
      << cached_listed.err;
  EXPECT_NE(cached_listed.out.find(", x86 filter\n"), std::string::npos) << "FILTER x86: " << cached_listed.out;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    packer_test::RunResult cached_ran =
        packer_test::Run({"wine", cached.string(), "one"}, packer_test::WineEnvironment(scratch / "wineprefix"));
    EXPECT_EQ(cached_ran.exit_code, 17) << cached_ran.out << cached_ran.err;
  }
  packer_test::Run({"wineserver", "-k"}, {"WINEPREFIX=" + (scratch / "wineprefix").string()});

  // UAC_ADMIN and MANIFEST: the level list names, and for MANIFEST exactly that file.
  for (auto [exe, level] : {std::pair{"hello_admin.exe", "requireAdministrator"}, {"hello_manifest.exe", "highestAvailable"}}) {
    SCOPED_TRACE(exe);
    packer_test::RunResult listed_level = packer_test::Run({(moved / "bin" / "onefile-pack").string(), "list", (build / exe).string()});
    EXPECT_NE(listed_level.err.find(std::string("execution level: ") + level + "\n"), std::string::npos) << listed_level.err;
  }
  auto resources = packer_test::ReadResources(packer_test::ReadFile(build / "hello_manifest.exe"));
  bool carried = false;
  for (const auto& resource : resources) {
    if (resource.type == 24) carried = resource.bytes == packer_test::ReadFile(source / "tests" / "cmake-package" / "own.manifest");
  }
  EXPECT_TRUE(carried) << "hello_manifest.exe does not carry own.manifest";

  // SPLASH and SPLASH_TIMEOUT: the picture at its size and the time limit.
  packer_test::RunResult splash_listed =
      packer_test::Run({(moved / "bin" / "onefile-pack").string(), "list", (build / "hello_splash.exe").string()});
  EXPECT_NE(splash_listed.err.find("splash: 64x36 pixels, shown until the application's first window, at most 9 s\n"),
            std::string::npos)
      << splash_listed.err;

  // docs/packing.md's example, as written: its relative DIRECTORY, FILES and ICON are
  // the calling folder's (tests/cmake-package/docs-example), not the build folder's.
  fs::path example = build / "docs-example" / "App.exe";
  ASSERT_TRUE(fs::exists(example));
  packer_test::RunResult example_listed = packer_test::Run({(moved / "bin" / "onefile-pack").string(), "list", example.string()});
  ASSERT_EQ(example_listed.exit_code, 0) << example_listed.err;
  EXPECT_EQ(example_listed.out.find("  app.dll\n"), 12u) << example_listed.out;
  EXPECT_NE(example_listed.out.find("  docs\\readme.txt\n"), std::string::npos) << example_listed.out;
  EXPECT_NE(example_listed.out.find("  message.txt\n"), std::string::npos) << example_listed.out;
  for (const char* line : {"  CompanyName: \"Acme\"\n", "  ProductName: \"App\"\n", "version information: file 1.2.3.4",
                           "icon: 7 images of 16, 24, 32, 48, 64, 128 and 256 pixels\n"}) {
    EXPECT_NE(example_listed.err.find(line), std::string::npos) << line << example_listed.err;
  }
  packer_test::RunResult example_ran =
      packer_test::Run({"wine", example.string()}, packer_test::WineEnvironment(scratch / "wineprefix"));
  packer_test::Run({"wineserver", "-k"}, {"WINEPREFIX=" + (scratch / "wineprefix").string()});
  EXPECT_EQ(example_ran.exit_code, 23) << example_ran.out << example_ran.err;
  EXPECT_EQ(example_ran.out,
            "docs\\readme.txt: Read me: the example packs this file as docs\\readme.txt.\n"
            "message.txt: Hello from the data folder.\n")
      << example_ran.err;
}
