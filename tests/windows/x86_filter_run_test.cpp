// Builds packed with the x86 branch filter, from the Windows side: the application runs
// as from an unfiltered build, in temporary and in cached mode, and what the launcher
// unpacks is byte for byte what was packed.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::Field;
using testing_support::FixturePath;
using testing_support::LauncherPath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::ReadWholeFile;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

RunResult RunWith(const std::wstring& name, const std::wstring& temp, const std::wstring& arguments) {
  testing_support::LauncherRun run = testing_support::WithArguments(arguments);
  run.timeout_ms = 60000;
  return testing_support::RunLauncher(LauncherPath(name), temp, run);
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Packed with --filter x86 (the smaller layout per image) and with every image split.
const wchar_t* const kTemporary[] = {L"program_filtered", L"program_split"};
const wchar_t* const kCached[] = {L"program_filtered_cached", L"program_split_cached"};

TEST(X86FilteredBuild, ProgramRunsInTemporaryModeAndLeavesNothing) {
  for (const wchar_t* launcher : kTemporary) {
    SCOPED_TRACE(Narrow(launcher));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunWith(launcher, temp, L"print-self exit 0x80000007");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0x80000007u) << result.err;
    std::string folder = FolderOf(Field(result.out, "self"));
    EXPECT_EQ(Field(result.out, "helper"), folder + "\\program_helper.dll");
    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(X86FilteredBuild, CachedModeKeepsTheFilesByteForByte) {
  // The kept folder shows what the reverse wrote: the program and its DLL exactly as
  // they were packed, and a second start that runs from them after its check.
  for (const wchar_t* launcher : kCached) {
  std::wstring temp = ScratchDirectory();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(Narrow(launcher) + ", start " + std::to_string(start));
    RunResult result = RunWith(launcher, temp, L"print-self exit 5");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 5u) << result.err;
    std::string folder = FolderOf(Field(result.out, "self"));
    ASSERT_EQ(folder.rfind(Narrow(temp) + "\\cache\\", 0), 0u) << folder;
    for (const wchar_t* file : {L"program.exe", L"program_helper.dll"}) {
      std::string packed = ReadWholeFile(FixturePath(file));
      ASSERT_FALSE(packed.empty());
      EXPECT_TRUE(ReadWholeFile(Wide(folder) + L"\\" + file) == packed) << Narrow(file) << " differs from the packed file";
    }
  }
  }
}

}  // namespace
