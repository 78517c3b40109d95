// in-process
// Cached mode where the system refuses what Wine never does. The repair of a kept folder
// that lost a payload file: what the application added to the old folder reaches the
// new one where the volume makes no hard links (a copy); where neither a link nor a copy
// can be made, or the old folder cannot be listed, the old folder stays whole and the
// run uses its own copy. And a kept folder whose user cannot be told is never used.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/capacities.h"
#include "fixture_paths.h"
#include "launcher/run_failure.h"
#include "launcher_state.h"
#include "payload/reader.h"
#include "system_call_hook.h"
#include "target/cached/cached_directory.h"
#include "target/platform.h"
#include "windows_form_levels.h"
#include "test_payload.h"

namespace {

using onefile::Entry;
using testing_support::HookSystemCall;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchDirectory;
using testing_support::TextEntry;
using testing_support::WriteWholeFile;

DWORD refused_link = ERROR_SUCCESS;
DWORD refused_copy = ERROR_SUCCESS;
int links_asked = 0;
int copies_asked = 0;

// The listing of the folder whose pattern this is, refused while set.
std::wstring refused_listing;
using FindFirstFunction = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
FindFirstFunction real_find_first = nullptr;
HANDLE WINAPI MaybeFindFirst(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                             LPVOID filter, DWORD flags) {
  if (!refused_listing.empty() && refused_listing == pattern) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return real_find_first(pattern, level, data, search, filter, flags);
}

BOOL WINAPI RefusedToken(HANDLE, DWORD, PHANDLE) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

using CreateHardLinkFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES);
using CopyFileFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, BOOL);
CreateHardLinkFunction real_link = nullptr;
CopyFileFunction real_copy = nullptr;

BOOL WINAPI MaybeLink(LPCWSTR link, LPCWSTR target, LPSECURITY_ATTRIBUTES security) {
  ++links_asked;
  if (refused_link != ERROR_SUCCESS) {
    SetLastError(refused_link);
    return FALSE;
  }
  return real_link(link, target, security);
}

BOOL WINAPI MaybeCopy(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  ++copies_asked;
  if (refused_copy != ERROR_SUCCESS) {
    SetLastError(refused_copy);
    return FALSE;
  }
  return real_copy(from, to, fail_if_exists);
}

// The content of the first file called name anywhere below folder; "" when none is.
std::string Found(const std::wstring& folder, const std::wstring& name) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return "";
  std::string content;
  do {
    std::wstring entry = found.cFileName;
    if (entry == L"." || entry == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      content = Found(folder + L"\\" + entry, name);
    } else if (entry == name) {
      content = ReadWholeFile(folder + L"\\" + entry);
    }
  } while (content.empty() && FindNextFileW(find, &found));
  FindClose(find);
  return content;
}

const std::vector<Entry> kEntries = {TextEntry("main.dll", "main"), TextEntry("data\\a.txt", "aaaa")};

class CachedRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    real_link = testing_support::HookSystemCallAs("CreateHardLinkW", &MaybeLink);
    real_copy = testing_support::HookSystemCallAs("CopyFileW", &MaybeCopy);
    ASSERT_NE(real_link, nullptr);
    ASSERT_NE(real_copy, nullptr);
    real_find_first = testing_support::HookSystemCallAs("FindFirstFileExW", &MaybeFindFirst);
    refused_listing.clear();
    testing_support::SetTestCheckTable({{L"main.dll", 4}, {L"data\\a.txt", 4}});
    cache_ = ScratchDirectory() + L"\\cache";
    final_ = cache_ + L"\\0123456789abcdef0123456789abcdef";
  }
  void TearDown() override {
    HookSystemCall("CreateHardLinkW", nullptr);
    HookSystemCall("CopyFileW", nullptr);
    HookSystemCall("FindFirstFileExW", nullptr);
    HookSystemCall("OpenProcessToken", nullptr);
    testing_support::SetTestCheckTable({});
    use_platform(nullptr);
  }

  // One start of cached mode that finds no usable folder: unpack into a sibling, then put
  // it in place. Returns the folder the run would use.
  std::wstring Unpack() {
    launcher_run& run = testing_support::FreshRun();
    use_platform(&windows_platform);
    testing_support::SetTestPayload(testing_support::MakeTestPayload(kEntries));
    begin_cached_unpack(final_.c_str(), sibling_);
    run.cleanup = RUN_CLEANUP_UNFINISHED_SIBLING;
    testing_support::OpenOrEnd();
    testing_support::ExtractOpenedOrEnd(sibling_);
    close_payload(&run.reader);
    const wchar_t* used = nullptr;
    run_status status = finish_cached_unpack(final_.c_str(), sibling_, &run.made, &used);
    if (!run_status_ok(status)) end_run(&run, status);
    run.cleanup = RUN_CLEANUP_NONE;
    return used != nullptr ? used : L"";
  }

  std::wstring cache_;
  std::wstring final_;
  wchar_t sibling_[WIDE_PATH_CAPACITY] = {};
};

TEST_F(CachedRefusals, WhatTheApplicationAddedReachesTheRepairedFolderOrStaysWhereItWas) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  struct Row {
    const char* label;
    DWORD link_error;
    DWORD copy_error;
    bool carried;  // into the folder put in place; else the old folder stays as it was
    bool listing_refused = false;  // the old folder's listing, when the carry begins
  };
  static const Row kRows[] = {
      {"hard links made", ERROR_SUCCESS, ERROR_SUCCESS, true},
      {"no hard links on the volume: copies", ERROR_NOT_SUPPORTED, ERROR_SUCCESS, true},
      {"links across a limit: copies", ERROR_TOO_MANY_LINKS, ERROR_SUCCESS, true},
      {"neither a link nor a copy: the disk is full", ERROR_DISK_FULL, ERROR_DISK_FULL, false},
      {"the old folder cannot be listed", ERROR_SUCCESS, ERROR_SUCCESS, false, true},
  };
  const std::wstring scratch = ScratchDirectory();
  int at = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    // A cache of its own for each row: a run holds the levels of its cache's chain.
    cache_ = scratch + L"\\cache" + std::to_wstring(at++);
    final_ = cache_ + L"\\0123456789abcdef0123456789abcdef";
    refused_link = ERROR_SUCCESS;
    refused_copy = ERROR_SUCCESS;
    ASSERT_EQ(Unpack(), final_);
    // The application's own files beside the payload's, one in a folder of its own; then
    // a payload file goes missing, which makes the folder unusable.
    WriteWholeFile(final_ + L"\\data\\settings.ini", "mine");
    ASSERT_TRUE(CreateDirectoryW((final_ + L"\\logs").c_str(), nullptr));
    WriteWholeFile(final_ + L"\\logs\\today.log", "log");
    ASSERT_TRUE(DeleteFileW((final_ + L"\\data\\a.txt").c_str()));
    refused_link = row.link_error;
    refused_copy = row.copy_error;
    links_asked = copies_asked = 0;
    if (row.listing_refused) refused_listing = final_ + L"\\*";
    const std::wstring used = Unpack();
    refused_listing.clear();
    EXPECT_GE(links_asked, row.listing_refused ? 0 : 2);
    if (row.link_error != ERROR_SUCCESS) {
      EXPECT_GE(copies_asked, 2);
    }
    EXPECT_EQ(ReadWholeFile(used + L"\\data\\a.txt"), "aaaa") << "the folder the run uses lacks a payload file";
    if (row.carried) {
      EXPECT_EQ(used, final_);
      EXPECT_EQ(ReadWholeFile(final_ + L"\\data\\settings.ini"), "mine");
      EXPECT_EQ(ReadWholeFile(final_ + L"\\logs\\today.log"), "log");
      continue;
    }
    // The old folder stays as it was, and this run uses its own copy.
    EXPECT_EQ(used, std::wstring(sibling_));
    EXPECT_EQ(Found(cache_, L"settings.ini"), "mine") << "the application's file was lost";
    EXPECT_EQ(ReadWholeFile(final_ + L"\\data\\settings.ini"), "mine");
    EXPECT_EQ(ReadWholeFile(final_ + L"\\logs\\today.log"), "log");
    // Once the disk has room, a later start repairs the folder and carries them.
    refused_link = refused_copy = ERROR_SUCCESS;
    EXPECT_EQ(Unpack(), final_);
    EXPECT_EQ(ReadWholeFile(final_ + L"\\data\\a.txt"), "aaaa");
    EXPECT_EQ(ReadWholeFile(final_ + L"\\data\\settings.ini"), "mine");
    EXPECT_EQ(ReadWholeFile(final_ + L"\\logs\\today.log"), "log");
  }
}

TEST_F(CachedRefusals, AKeptFolderWhoseUserCannotBeToldIsNeverUsed) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  ASSERT_EQ(Unpack(), final_);
  use_platform(&windows_platform);
  ASSERT_TRUE(cached_directory_usable(final_.c_str()));
  HookSystemCall("OpenProcessToken", reinterpret_cast<void*>(&RefusedToken));
  EXPECT_FALSE(cached_directory_usable(final_.c_str()));
  HookSystemCall("OpenProcessToken", nullptr);
  EXPECT_TRUE(cached_directory_usable(final_.c_str()));
}

}  // namespace
