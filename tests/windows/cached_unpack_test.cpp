// in-process
// Cached mode's first unpack inside the test process: what has reached the disk when the
// rename publishes the folder, and a flush or sync that fails, both ways: each file
// flushed (Windows, and Wine on hosts other than Linux, pretended here through Wine's
// host query) and the file system synced once (Wine on Linux).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "death_test_output.h"
#include "fixture_paths.h"
#include "system_call_hook.h"
#include "launcher_state.h"
#include "launcher/run_failure.h"
#include "process_runner.h"
#include "base/capacities.h"
#include "base/system_calls.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "target/cached/cached_directory.h"
#include "target/deletion/link_walk.h"
#include "target/platform.h"
#include "windows_form_levels.h"
#include "target/wine/linux_calls.h"
#include "test_payload.h"
#include "unix_files.h"

namespace {

using onefile::Entry;
using testing_support::ListDirectory;
using testing_support::ScratchDirectory;
using testing_support::TextEntry;

using FlushFileBuffersFunction = BOOL(WINAPI*)(HANDLE);
using MoveFileExWFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

FlushFileBuffersFunction real_flush;
MoveFileExWFunction real_move;

// Guards the names below: the flushes run on the unpack's own threads.
std::mutex log_lock;
// Final paths of the files flushed so far, and of those flushed when the first rename of
// a sibling began.
std::set<std::wstring> flushed;
std::set<std::wstring> flushed_at_rename;
bool renamed = false;
// A flush answers this error instead of flushing, while it is set.
DWORD refused_flush = ERROR_SUCCESS;
// The syncs of a file system so far, the folder each was asked for (its Linux device
// and inode), how many there were when the first rename of a sibling began, and the
// errno a sync answers instead of syncing while it is set.
int syncs = 0;
linux_file_status synced_folder = {};
int syncs_at_rename = -1;
long long refused_sync = 0;

long long RecordingSyscall(long long number, long long a, long long b, long long c, long long d, long long e) {
  if (number == LINUX_SYSCALL_SYNCFS) {
    if (refused_sync != 0) return -refused_sync;
    std::lock_guard<std::mutex> hold(log_lock);
    ++syncs;
    linux_fstat(static_cast<int>(a), &synced_folder);
  }
  return linux_syscall(number, a, b, c, d, e);
}

std::wstring FinalPathOf(HANDLE file) {
  wchar_t path[2 * WIDE_PATH_CAPACITY];
  DWORD length = GetFinalPathNameByHandleW(file, path, 2 * WIDE_PATH_CAPACITY, 0);
  return length > 0 && length < 2 * WIDE_PATH_CAPACITY ? std::wstring(path, length) : L"?";
}

BOOL WINAPI RecordingFlushFileBuffers(HANDLE file) {
  if (refused_flush != ERROR_SUCCESS) {
    SetLastError(refused_flush);
    return FALSE;
  }
  BOOL result = real_flush(file);
  if (result) {
    std::lock_guard<std::mutex> hold(log_lock);
    flushed.insert(FinalPathOf(file));
  }
  return result;
}

// A folder that no rename may move while set (Windows refuses while it is in use).
std::wstring unmovable;

BOOL WINAPI RecordingMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!unmovable.empty() && unmovable == from) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(log_lock);
    if (!renamed && wcsstr(from, L".onefile-") != nullptr) {
      renamed = true;
      flushed_at_rename = flushed;
      syncs_at_rename = syncs;
    }
  }
  return real_move(from, to, flags);
}

// The entries: a main one, and more files in folders than the flushing threads' queue
// holds at once.
std::vector<Entry> ManyEntries() {
  std::vector<Entry> entries = {TextEntry("main.dll", "main")};
  for (int i = 0; i < 300; ++i) {
    entries.push_back(TextEntry("data\\part" + std::to_string(i % 7) + "\\file" + std::to_string(i) + ".txt",
                                "content " + std::to_string(i)));
  }
  return entries;
}

class CachedUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool hooked = false;
    if (!hooked) {
      real_flush = testing_support::HookSystemCallAs("FlushFileBuffers", &RecordingFlushFileBuffers);
      real_move = testing_support::HookSystemCallAs("MoveFileExW", &RecordingMoveFileExW);
      ASSERT_NE(real_flush, nullptr);
      ASSERT_NE(real_move, nullptr);
      hooked = true;
    }
    testing_support::FreshRun();
    flushed.clear();
    flushed_at_rename.clear();
    renamed = false;
    refused_flush = ERROR_SUCCESS;
    syncs = 0;
    synced_folder = {};
    syncs_at_rename = -1;
    refused_sync = 0;
    override_linux_syscall(&RecordingSyscall);
    cache_ = ScratchDirectory() + L"\\cache";
    final_ = cache_ + L"\\0123456789abcdef0123456789abcdef";
  }

  // What run_cached does when no kept folder is there; a failure ends the process
  // through the run's failure path, the unfinished sibling registered for deletion.
  const wchar_t* Unpack(const std::vector<Entry>& entries) {
    launcher_run& run = testing_support::CurrentRun();
    testing_support::SetTestPayload(testing_support::MakeTestPayload(entries));
    begin_cached_unpack(final_.c_str(), sibling_);
    run.cleanup = RUN_CLEANUP_UNFINISHED_SIBLING;
    testing_support::OpenOrEnd();
    testing_support::ExtractOpenedOrEnd(sibling_);
    close_payload(&run.reader);
    const wchar_t* used = nullptr;
    run_status status = finish_cached_unpack(final_.c_str(), sibling_, &run.made, &used);
    if (!run_status_ok(status)) end_run(&run, status);
    run.cleanup = RUN_CLEANUP_NONE;
    return used;
  }

  void TearDown() override {
    override_linux_syscall(nullptr);
    use_platform(nullptr);
  }

  // The Windows table, under Wine too: the unpack flushes each file.
  void FlushEachFile() { use_platform(&windows_platform); }

  // Whether the unpack syncs the file system once: under Wine on Linux.
  static bool SyncsOnce() { return current_platform()->sync_published_folder != nullptr; }

  std::wstring cache_;
  std::wstring final_;
  wchar_t sibling_[WIDE_PATH_CAPACITY] = {};
};

TEST_F(CachedUnpackTest, EveryFileIsFlushedBeforeTheRenameThatPublishesTheFolder) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  FlushEachFile();
  std::vector<Entry> entries = ManyEntries();
  const wchar_t* used = Unpack(entries);
  ASSERT_STREQ(used, final_.c_str());
  ASSERT_TRUE(renamed);
  // The sibling's files by their final paths, as the flushes saw them.
  std::wstring sibling_final;
  {
    HANDLE folder = CreateFileW(final_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    sibling_final = FinalPathOf(folder);
    CloseHandle(folder);
    sibling_final = sibling_final.substr(0, sibling_final.rfind(L'\\') + 1) +
                    std::wstring(sibling_).substr(std::wstring(sibling_).rfind(L'\\') + 1);
  }
  std::size_t missing = 0;
  for (const Entry& entry : entries) {
    std::wstring name(entry.name.begin(), entry.name.end());
    if (flushed_at_rename.count(sibling_final + L"\\" + name) == 0) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << entries.size() << " files; " << flushed_at_rename.size() << " flushed";
}

TEST_F(CachedUnpackTest, AFlushThatFailsEndsLikeAFailedWriteAndPublishesNothing) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  FlushEachFile();
  EXPECT_EXIT(
      {
        testing_support::RouteStdoutToStderr();
        refused_flush = ERROR_IO_DEVICE;
        Unpack(ManyEntries());
      },
      ::testing::ExitedWithCode(2),
      "^" + testing_support::Literal("Error, couldn't unpack file to target path. ([Error " +
                                     std::to_string(ERROR_IO_DEVICE) + "] "));
  // Neither the final folder nor the unfinished sibling stays.
  EXPECT_EQ(ListDirectory(cache_), L"");
}

TEST_F(CachedUnpackTest, UnderWineOnLinuxTheSiblingsFileSystemIsSyncedOnceBeforeTheRename) {
  if (!SyncsOnce()) GTEST_SKIP() << "only under Wine on Linux";
  const wchar_t* used = Unpack(ManyEntries());
  ASSERT_STREQ(used, final_.c_str());
  ASSERT_TRUE(renamed);
  EXPECT_EQ(syncs_at_rename, 1);
  EXPECT_EQ(syncs, 1);
  // The sync was asked for the folder that the rename published (renamed, the same inode).
  linux_file_status published = {};
  ASSERT_EQ(linux_lstat(testing_support::UnixName(final_).c_str(), &published), 0);
  EXPECT_EQ(synced_folder.device, published.device);
  EXPECT_EQ(synced_folder.inode, published.inode);
}

TEST_F(CachedUnpackTest, UnderWineOnLinuxASyncThatFailsEndsLikeAFailedWriteAndPublishesNothing) {
  if (!SyncsOnce()) GTEST_SKIP() << "only under Wine on Linux";
  struct Row {
    long long errno_value;
    DWORD reported;
  };
  static const Row kRows[] = {{LINUX_EIO, ERROR_IO_DEVICE}, {LINUX_ENOSPC, ERROR_DISK_FULL}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.errno_value);
    EXPECT_EXIT(
        {
          testing_support::RouteStdoutToStderr();
          refused_sync = row.errno_value;
          Unpack(ManyEntries());
        },
        ::testing::ExitedWithCode(2),
        "^" + testing_support::Literal("Error, couldn't unpack file to target path. ([Error " +
                                       std::to_string(row.reported) + "] "));
    EXPECT_EQ(ListDirectory(cache_), L"");
  }
}

// --- the kept folder's check, with each table -------------------------------------------

// Lists one entry as a reparse point, as Windows lists a link: Wine shows a Unix link to
// a file as the file.
using FindFirstExFunction = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
using FindNextFunction = BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW);
FindFirstExFunction real_find_first_ex = nullptr;
FindNextFunction real_find_next = nullptr;
void MarkLink(LPVOID data) {
  auto* found = static_cast<LPWIN32_FIND_DATAW>(data);
  if (std::wstring(found->cFileName) == L"link.txt") found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
}
HANDLE WINAPI FindFirstShowingLink(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                                   LPVOID filter, DWORD flags) {
  HANDLE find = real_find_first_ex(pattern, level, data, search, filter, flags);
  if (find != INVALID_HANDLE_VALUE) MarkLink(data);
  return find;
}
BOOL WINAPI FindNextShowingLink(HANDLE find, LPWIN32_FIND_DATAW data) {
  BOOL found = real_find_next(find, data);
  if (found) MarkLink(data);
  return found;
}

// A folder of the kept tree that cannot be listed (its access list refuses the user).
HANDLE WINAPI FindFirstRefusingSub(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                                   LPVOID filter, DWORD flags) {
  if (wcsstr(pattern, L"\\data\\sub\\*") != nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return real_find_first_ex(pattern, level, data, search, filter, flags);
}

class KeptFolderCheck : public CachedUnpackTest, public ::testing::WithParamInterface<const struct platform*> {
 protected:
  void TearDown() override {
    testing_support::HookSystemCall("FindFirstFileExW", nullptr);
    testing_support::HookSystemCall("FindNextFileW", nullptr);
    testing_support::SetTestCheckTable({});
    CachedUnpackTest::TearDown();
  }
};

std::string TableName(const ::testing::TestParamInfo<const struct platform*>& info) {
  return info.param == &windows_platform ? "Windows" : "WineOnLinux";
}

INSTANTIATE_TEST_SUITE_P(Tables, KeptFolderCheck, ::testing::Values(&windows_platform, &wine_linux_platform),
                         TableName);

TEST_P(KeptFolderCheck, AKeptFolderIsUsedOnlyWithEveryPayloadEntryOfItsSizeAndNoLink) {
  const bool windows = GetParam() == &windows_platform;
  if (!windows && !SyncsOnce()) GTEST_SKIP() << "the Wine table runs only under Wine on Linux";
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(GetParam());
  enum Only { kBoth, kWineTable, kWindowsTable };
  struct Row {
    const char* label;
    Only only;
    // Changes the kept folder (at its path) after the unpack.
    std::function<void(const std::wstring&)> change;
    bool usable;
  };
  const std::wstring outside = ScratchDirectory() + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  testing_support::WriteWholeFile(outside + L"\\a.txt", "aaaa");
  const Row kRows[] = {
      {"as unpacked", kBoth, [](const std::wstring&) {}, true},
      {"with a file the application added", kBoth,
       [](const std::wstring& kept) { testing_support::WriteWholeFile(kept + L"\\data\\added.log", "log"); }, true},
      {"a payload file of another size", kBoth,
       [](const std::wstring& kept) { testing_support::WriteWholeFile(kept + L"\\data\\a.txt", "aaaaa"); }, false},
      {"a payload file missing", kBoth,
       [](const std::wstring& kept) { DeleteFileW((kept + L"\\data\\sub\\b.txt").c_str()); }, false},
      {"a link to a folder outside", kWineTable,
       [&](const std::wstring& kept) { testing_support::MakeLink(kept + L"\\data\\linked", outside, true); }, false},
      {"a payload entry that is a link to a file of its size", kWineTable,
       [&](const std::wstring& kept) {
         DeleteFileW((kept + L"\\data\\a.txt").c_str());
         testing_support::MakeLink(kept + L"\\data\\a.txt", outside + L"\\a.txt", false);
       },
       false},
      {"a group that may write into it", kWineTable,
       [](const std::wstring& kept) { testing_support::UnixChmod(kept, 0770); }, false},
      {"a folder in it that cannot be listed", kWindowsTable,
       [](const std::wstring&) {
         real_find_first_ex = testing_support::HookSystemCallAs("FindFirstFileExW", &FindFirstRefusingSub);
       },
       false},
      {"an entry that is a reparse point", kWindowsTable,
       [](const std::wstring& kept) {
         testing_support::WriteWholeFile(kept + L"\\data\\link.txt", "a link");
         real_find_first_ex = testing_support::HookSystemCallAs("FindFirstFileExW", &FindFirstShowingLink);
         real_find_next = testing_support::HookSystemCallAs("FindNextFileW", &FindNextShowingLink);
       },
       false},
  };
  testing_support::SetTestCheckTable({{L"main.dll", 4}, {L"data\\a.txt", 4}, {L"data\\sub\\b.txt", 2}});
  for (const Row& row : kRows) {
    if ((row.only == kWineTable && windows) || (row.only == kWindowsTable && !windows)) continue;
    SCOPED_TRACE(row.label);
    testing_support::RemoveTree(cache_);
    testing_support::FreshRun();
    use_platform(GetParam());
    ASSERT_STREQ(Unpack({TextEntry("main.dll", "main"), TextEntry("data\\a.txt", "aaaa"),
                         TextEntry("data\\sub\\b.txt", "bb")}),
                 final_.c_str());
    ASSERT_TRUE(cached_directory_usable(final_.c_str())) << "the fresh folder itself";
    row.change(final_);
    EXPECT_EQ(cached_directory_usable(final_.c_str()), row.usable);
    testing_support::HookSystemCall("FindFirstFileExW", nullptr);
    testing_support::HookSystemCall("FindNextFileW", nullptr);
    testing_support::RemoveLink(final_ + L"\\data\\linked", true);
    testing_support::RemoveLink(final_ + L"\\data\\a.txt", false);
    testing_support::UnixChmod(final_, 0700);
  }
  EXPECT_EQ(testing_support::ReadWholeFile(outside + L"\\a.txt"), "aaaa");
}

// --- a second unpack meeting the folder in place ----------------------------------------

const std::vector<Entry> kKeptEntries = {TextEntry("main.dll", "main"), TextEntry("data\\a.txt", "aaaa")};

TEST_P(KeptFolderCheck, AUsableFolderAlreadyInPlaceWinsAndTheSecondCopyGoes) {
  if (GetParam() != &windows_platform && !SyncsOnce()) GTEST_SKIP() << "the Wine table runs only under Wine on Linux";
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(GetParam());
  testing_support::SetTestCheckTable({{L"main.dll", 4}, {L"data\\a.txt", 4}});
  use_platform(GetParam());
  ASSERT_STREQ(Unpack(kKeptEntries), final_.c_str());
  // Another instance finishes second: its rename finds the usable folder.
  testing_support::FreshRun();
  use_platform(GetParam());
  EXPECT_STREQ(Unpack(kKeptEntries), final_.c_str());
  EXPECT_EQ(ListDirectory(cache_), final_.substr(final_.rfind(L'\\') + 1)) << "the second copy stayed";
}

// Windows refuses to rename a folder while a process has a file of it loaded (Wine
// renames all the same): the rename by handle of the move aside fails, and so does the
// rename by name that would set it aside otherwise.
BOOL WINAPI RefusedRenameByHandle(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST_F(CachedUnpackTest, AnUnusableFolderInUseThatCannotBeMovedLeavesTheRunItsOwnCopy) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  testing_support::SetTestCheckTable({{L"main.dll", 4}, {L"data\\a.txt", 4}});
  use_platform(&windows_platform);
  ASSERT_STREQ(Unpack(kKeptEntries), final_.c_str());
  // The folder in place loses an entry, and is in use: it cannot be moved aside.
  ASSERT_TRUE(DeleteFileW((final_ + L"\\data\\a.txt").c_str()));
  testing_support::HookSystemCallAs("SetFileInformationByHandle", &RefusedRenameByHandle);
  unmovable = final_;
  testing_support::FreshRun();
  use_platform(&windows_platform);
  const wchar_t* used = Unpack(kKeptEntries);
  unmovable.clear();
  testing_support::HookSystemCall("SetFileInformationByHandle", nullptr);
  testing_support::SetTestCheckTable({});
  ASSERT_NE(used, nullptr);
  EXPECT_STREQ(used, sibling_) << "the run must use its own whole copy";
  EXPECT_EQ(testing_support::ReadWholeFile(std::wstring(sibling_) + L"\\data\\a.txt"), "aaaa");
  EXPECT_EQ(ListDirectory(final_), L"data,main.dll") << "the folder in place was touched";
}

}  // namespace
