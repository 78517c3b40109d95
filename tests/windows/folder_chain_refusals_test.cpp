// in-process
// The Windows form of the folder trust rule where the system refuses what Wine never
// does: a chain that cannot be checked whole holds nothing, makes nothing and names the
// system's code; a folder below that cannot be opened or checked is not added.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "system_call_hook.h"
#include "target/platform.h"
#include "windows_form_levels.h"
#include "target/run_folder/owner.h"
#include "target/trust/folder_trust.h"

namespace {

using testing_support::HookSystemCall;
using testing_support::PathExists;
using testing_support::ScratchDirectory;

DWORD refusal_code = ERROR_NOT_ENOUGH_QUOTA;
std::wstring refused_path;

BOOL WINAPI RefusedToken(HANDLE, DWORD, PHANDLE) {
  SetLastError(refusal_code);
  return FALSE;
}
BOOL WINAPI RefusedSidText(PSID, LPWSTR*) {
  SetLastError(refusal_code);
  return FALSE;
}
using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileFunction real_create_file = nullptr;
HANDLE WINAPI RefusedOpen(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  if (refused_path == path) {
    SetLastError(refusal_code);
    return INVALID_HANDLE_VALUE;
  }
  return real_create_file(path, access, share, security, disposition, flags, model);
}

class FolderChainRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
    use_platform(&windows_platform);
    scratch_ = ScratchDirectory();
    refused_path.clear();
    real_create_file = reinterpret_cast<CreateFileFunction>(HookSystemCall("CreateFileW", nullptr));
  }
  void TearDown() override {
    for (const char* name : {"OpenProcessToken", "ConvertSidToStringSidW", "CreateFileW"}) {
      HookSystemCall(name, nullptr);
    }
    use_platform(nullptr);
  }
  std::wstring scratch_;
};

TEST_F(FolderChainRefusals, AChainThatCannotBeCheckedWholeHoldsAndMakesNothing) {
  struct Row {
    const char* label;
    const char* call;  // nullptr: none refused
    void* refusal;
    std::wstring below;  // the folder, below the scratch folder
    bool may_create;
    DWORD error;
  };
  const Row kRows[] = {
      {"the user cannot be told", "OpenProcessToken", reinterpret_cast<void*>(&RefusedToken), L"\\made", true,
       ERROR_NOT_ENOUGH_QUOTA},
      {"a missing level's access cannot be made", "ConvertSidToStringSidW", reinterpret_cast<void*>(&RefusedSidText),
       L"\\made", true, ERROR_NOT_ENOUGH_QUOTA},
      {"a missing level that may not be made", nullptr, nullptr, L"\\made", false, ERROR_ACCESS_DENIED},
      {"an empty level", nullptr, nullptr, L"\\\\made", true, ERROR_ACCESS_DENIED},
      {"an empty level further down", nullptr, nullptr, L"\\made\\\\below", true, ERROR_ACCESS_DENIED},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    if (row.call != nullptr) HookSystemCall(row.call, row.refusal);
    folder_chain chain = FOLDER_CHAIN_EMPTY;
    DWORD error = 0;
    EXPECT_FALSE(check_folder_chain((scratch_ + row.below).c_str(), row.may_create, &chain, &error));
    if (row.call != nullptr) HookSystemCall(row.call, nullptr);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(chain.count, 0) << "levels of a refused chain stay held";
    EXPECT_FALSE(PathExists(scratch_ + L"\\made\\below"));
    RemoveDirectoryW((scratch_ + L"\\made").c_str());
  }
  // Trailing backslashes name the same folder.
  folder_chain plain = FOLDER_CHAIN_EMPTY;
  folder_chain trailing = FOLDER_CHAIN_EMPTY;
  DWORD error = 0;
  ASSERT_TRUE(check_folder_chain((scratch_ + L"\\made").c_str(), true, &plain, &error)) << error;
  ASSERT_TRUE(check_folder_chain((scratch_ + L"\\made\\\\").c_str(), false, &trailing, &error)) << error;
  EXPECT_EQ(trailing.count, plain.count);
  release_folder_chain(&plain);
  release_folder_chain(&trailing);
}

TEST_F(FolderChainRefusals, AFolderBelowThatCannotBeOpenedOrToldIsNotAdded) {
  folder_chain chain = FOLDER_CHAIN_EMPTY;
  DWORD error = 0;
  ASSERT_TRUE(check_folder_chain(scratch_.c_str(), false, &chain, &error)) << error;
  const std::wstring run = scratch_ + L"\\run";
  ASSERT_TRUE(make_owner_only_folder(&chain, run.c_str(), &error)) << error;
  const int held = chain.count;
  struct Row {
    const char* label;
    const char* call;
    void* refusal;
  };
  const Row kRows[] = {
      {"the user cannot be told", "OpenProcessToken", reinterpret_cast<void*>(&RefusedToken)},
      {"it cannot be opened", "CreateFileW", reinterpret_cast<void*>(&RefusedOpen)},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    refused_path = run;
    HookSystemCall(row.call, row.refusal);
    EXPECT_FALSE(check_folder_below(&chain, run.c_str()));
    HookSystemCall(row.call, nullptr);
    EXPECT_EQ(chain.count, held);
  }
  EXPECT_TRUE(check_folder_below(&chain, run.c_str()));
  EXPECT_EQ(chain.count, held + 1);
  release_folder_chain(&chain);
}

}  // namespace
