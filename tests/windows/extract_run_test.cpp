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

// The one target directory that a failed run left in temp; empty when there is not
// exactly one.
std::wstring LeftTargetDirectory(const std::wstring& temp) {
  std::wstring names = ListDirectory(temp);
  if (names.find(L',') != std::wstring::npos || names.rfind(L"onefile_", 0) != 0) return L"";
  return temp + L"\\" + names;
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
  std::wstring target = LeftTargetDirectory(temp);
  ASSERT_NE(target, L"") << Narrow(ListDirectory(temp));
  EXPECT_EQ(target.rfind(temp + L"\\onefile_" + std::to_wstring(result.process_id) + L"_", 0), 0u);
  EXPECT_EQ(result.err, "Error, failed to open '" + Narrow(target) + "\\data\\inner.txt' for writing.\n");
  // Nothing is cleaned up after a fatal error.
  EXPECT_EQ(ListDirectory(target), L"data,probe.dll");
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
  struct Case {
    const wchar_t* launcher;
    const wchar_t* left;  // what the run leaves in its target directory; null: none made
  };
  static const Case kCases[] = {
      // The last entry claims 1000 bytes more than the archive holds; its partial file stays.
      {L"extract_short_content", L"data,probe.dll"},
      // A name whose terminator never comes.
      {L"extract_endless_name", L"a.txt,probe.dll"},
      // The frame stops inside its first block, so the decoder gives not one byte and
      // not even the first name arrives: no target directory.
      {L"extract_cut_frame", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Narrow(c.launcher));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunPrintingMain(c.launcher, temp);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
    EXPECT_EQ(result.err, "");
    if (c.left == nullptr) {
      EXPECT_EQ(ListDirectory(temp), L"");
      continue;
    }
    std::wstring target = LeftTargetDirectory(temp);
    ASSERT_NE(target, L"") << Narrow(ListDirectory(temp));
    EXPECT_EQ(ListDirectory(target), c.left);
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
  std::wstring target;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((disk + L"\\onefile_" + std::to_wstring(result.process_id) + L"_*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "no target directory on the small disk";
  FindClose(find);
  target = disk + L"\\" + data.cFileName;
  // The main entry made it; the partial big file stays as written.
  EXPECT_EQ(ListDirectory(target), L"big.bin,probe.dll");
  WIN32_FILE_ATTRIBUTE_DATA big;
  ASSERT_TRUE(GetFileAttributesExW((target + L"\\big.bin").c_str(), GetFileExInfoStandard, &big));
  EXPECT_LT(big.nFileSizeLow, 3000000u);
}

}  // namespace
