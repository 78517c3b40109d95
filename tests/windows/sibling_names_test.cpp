// in-process
// A start removes only siblings of the cached folder in the exact form its own unpack
// names them ("<digest>.onefile-<id>-<token>") of a process that has ended; any
// look-alike beside it (another program's, a user's copy) stays as it is.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"
#include "target/cached/cached_directory.h"
#include "target/run_folder/owner.h"

namespace {

using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

TEST(SiblingNames, OnlyTheExactFormOfAnEndedProcessIsRemoved) {
  HANDLE waiter = testing_support::StartWaiter(L"");
  ASSERT_NE(waiter, nullptr);
  WaitForSingleObject(waiter, 30000);
  const std::wstring ended = std::to_wstring(GetProcessId(waiter));
  CloseHandle(waiter);
  const std::wstring digest = L"0123456789abcdef0123456789abcdef";
  struct Row {
    std::wstring name;
    bool removed;
  };
  const Row kRows[] = {
      {digest + L".onefile-" + ended + L"-AbCdEfGhIj_", true},
      {L"fedcba9876543210FEDCBA9876543210.onefile-" + ended + L"-AbCdEfGhIj_", false},  // upper-case digest
      {L"0123456789abcdef0123456789abcdeg.onefile-" + ended + L"-AbCdEfGhIj_", false},  // not hex
      {L"0123456789abcdef0123456789abcde.onefile-" + ended + L"-AbCdEfGhIj_", false},   // 31 digits
      {digest + L".onefiles-" + ended + L"-AbCdEfGhIj_", false},                         // the mark
      {digest + L".onefile--AbCdEfGhIj_", false},                                        // no id
      {digest + L".onefile-99999999999-AbCdEfGhIj_", false},                             // past 32 bits
      {digest + L".onefile-" + ended + L"_AbCdEfGhIj_", false},                          // the separator
      {digest + L".onefile-" + ended + L"-AbCdEfGhIj", false},                           // ten token units
      {digest + L".onefile-" + ended + L"-AbCdEfGhIj_x", false},                         // twelve
      {digest + L".onefile-" + std::to_wstring(GetCurrentProcessId()) + L"-AbCdEfGhIj_", false},  // running
  };
  const std::wstring cache = ScratchDirectory() + L"\\cache";
  ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
  for (const Row& row : kRows) {
    const std::wstring folder = cache + L"\\" + row.name;
    // Owner-only, as an unpack makes its sibling: only the name decides.
    DWORD error = 0;
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
    ASSERT_NE(descriptor, nullptr);
    SECURITY_ATTRIBUTES owner_only = {sizeof owner_only, descriptor, FALSE};
    BOOL made = CreateDirectoryW(folder.c_str(), &owner_only);
    LocalFree(descriptor);
    ASSERT_TRUE(made) << Narrow(row.name);
    WriteWholeFile(folder + L"\\main.dll", "main");
  }
  remove_stale_siblings((cache + L"\\" + digest).c_str());
  for (const Row& row : kRows) {
    SCOPED_TRACE(Narrow(row.name));
    const std::wstring folder = cache + L"\\" + row.name;
    EXPECT_EQ(PathExists(folder), !row.removed);
    if (!row.removed) {
      EXPECT_EQ(ListDirectory(folder), L"main.dll");
    }
  }
}

}  // namespace
