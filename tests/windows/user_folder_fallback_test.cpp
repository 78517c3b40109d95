// in-process
// Where the user folders cannot be read plainly (a policy may name them, the shell's key
// cannot be read, the profile is unknown), the plain read answers nothing and the shell
// answers, with the same folder it gives to any program.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "base/system_calls.h"
#include "base/user_folder.h"
#include "system_call_hook.h"

namespace {

using testing_support::HookSystemCall;

enum class Refusal { kPolicyNamesIt, kShellKeyUnreadable, kProfileUnknown };
Refusal refusal = Refusal::kPolicyNamesIt;

using RegGetValueFunction = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);
RegGetValueFunction real_reg_get_value = nullptr;

LSTATUS WINAPI ServedRegGetValue(HKEY root, LPCWSTR key, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                                 LPDWORD bytes) {
  const bool policy = key != nullptr && wcsstr(key, L"\\Policies\\") != nullptr;
  if (policy && refusal == Refusal::kPolicyNamesIt) {
    // The value exists; what it holds does not matter, only the shell may read it.
    if (type != nullptr) *type = REG_SZ;
    return ERROR_SUCCESS;
  }
  if (!policy && refusal == Refusal::kShellKeyUnreadable) return ERROR_ACCESS_DENIED;
  return real_reg_get_value(root, key, value, flags, type, data, bytes);
}

BOOL WINAPI UnknownProfile(HANDLE, LPWSTR, LPDWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

TEST(UserFolderFallback, WhatCannotBeReadPlainlyIsTheShellsAnswer) {
  struct Row {
    const char* label;
    Refusal refusal;
    int folder;
  };
  static const Row kRows[] = {
      {"a policy may name the local application data", Refusal::kPolicyNamesIt, CSIDL_LOCAL_APPDATA},
      {"the shell folders' key cannot be read", Refusal::kShellKeyUnreadable, CSIDL_LOCAL_APPDATA},
      {"the profile is unknown: local application data", Refusal::kProfileUnknown, CSIDL_LOCAL_APPDATA},
      {"the profile is unknown: the profile itself", Refusal::kProfileUnknown, CSIDL_PROFILE},
  };
  real_reg_get_value = testing_support::HookSystemCallAs("RegGetValueW", &ServedRegGetValue);
  ASSERT_NE(real_reg_get_value, nullptr);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const std::wstring shell = ShellFolder(row.folder);
    ASSERT_FALSE(shell.empty());
    refusal = row.refusal;
    if (row.refusal == Refusal::kProfileUnknown) {
      HookSystemCall("GetUserProfileDirectoryW", reinterpret_cast<void*>(&UnknownProfile));
    }
    wchar_t plain[MAX_PATH] = L"untouched";
    EXPECT_FALSE(user_folder_without_shell(row.folder, plain));
    wchar_t answered[MAX_PATH] = {};
    EXPECT_EQ(shell_get_folder_path(nullptr, row.folder, nullptr, SHGFP_TYPE_CURRENT, answered), S_OK);
    EXPECT_EQ(std::wstring(answered), shell);
    HookSystemCall("GetUserProfileDirectoryW", nullptr);
  }
  HookSystemCall("RegGetValueW", nullptr);
}

}  // namespace
