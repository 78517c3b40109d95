// Extraction failures of whole launchers: the message and stream, exit code 2, no child,
// and what stays on disk, seen from the Windows side.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::LauncherPath;
using testing_support::LauncherRunOptions;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// Runs a launcher in parent mode with its temporary folder at temp. "print-main" makes
// a child that did start show up on stdout.
RunResult RunPrintingMain(const std::wstring& name, const std::wstring& temp) {
  return testing_support::RunLauncher(LauncherPath(name), temp, testing_support::WithArguments(L"print-main"));
}

// The system's English text for code, without its trailing line end.
std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, code, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = text != nullptr ? std::string(text, length) : std::string();
  LocalFree(text);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

TEST(ExtractRun, AFileWhereADirectoryIsNeededNamesTheEntryPath) {
  std::wstring temp = ScratchDirectory();
  RunResult result = RunPrintingMain(L"extract_file_blocks_dir", temp);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");  // no child ran
  // The message names the entry path in the run's folder, which the failed run deleted.
  std::string prefix = "Error, failed to open '" + Narrow(temp) + "\\onefile_" + std::to_string(result.process_id) + "_";
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  std::string suffix = "\\data\\inner.txt' for writing.\n";
  ASSERT_GE(result.err.size(), suffix.size());
  EXPECT_EQ(result.err.substr(result.err.size() - suffix.size()), suffix);
  EXPECT_EQ(ListDirectory(temp), L"") << "a failed run left its folder";
}

TEST(ExtractRun, AnArchiveWithoutEntriesStartsNoChild) {
  std::wstring temp = ScratchDirectory();
  RunResult result = RunPrintingMain(L"empty_archive", temp);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "Error, attached data holds no files.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ListDirectory(temp), L"");  // not even a target directory
}

TEST(ExtractRun, AnArchiveThatEndsEarlyEndsWithTheDecodeError) {
  // Whatever each made, a failed run deletes its folder before it ends.
  struct Case {
    const wchar_t* launcher;
  };
  static const Case kCases[] = {
      // The last entry claims 1000 bytes more than the archive holds.
      {L"extract_short_content"},
      // A name whose terminator never comes.
      {L"extract_endless_name"},
      // The frame stops inside its first block, so the decoder gives not one byte and
      // not even the first name arrives: no target directory.
      {L"extract_cut_frame"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Narrow(c.launcher));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunPrintingMain(c.launcher, temp);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ListDirectory(temp), L"") << "a failed run left its folder";
  }
}

TEST(ExtractFullDisk, AFailedWriteEndsWithTheSystemErrorAndNoChild) {
  // A 1 MiB tmpfs, mounted by the small_disk fixture (small-disk.sh), is the temporary
  // folder; the payload's second entry alone is 3,000,000 bytes.
  std::wstring disk = testing_support::BesideExecutable(L"small_disk");
  if (!PathExists(disk + L"\\mounted")) {
    std::string reason = testing_support::ReadWholeFile(disk + L".refused");
    GTEST_SKIP() << "the small disk is not mounted: "
                 << (reason.empty() ? "run this test through ctest, which mounts it" : reason);
  }
  RunResult result = RunPrintingMain(L"extract_disk_full", disk);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");  // no child ran
  EXPECT_EQ(result.err, "Error, couldn't unpack file to target path. ([Error " + std::to_string(ERROR_DISK_FULL) +
                            "] " + SystemText(ERROR_DISK_FULL) + ")\n");
  // The partial folder would fill the disk for every later start: the run deletes it.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((disk + L"\\onefile_*").c_str(), &data);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "left on the small disk: " << Narrow(data.cFileName);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

}  // namespace
