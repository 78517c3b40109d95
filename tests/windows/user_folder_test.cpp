// in-process
// The user folders read without the shell: the same folders as SHGetFolderPathW, the
// caller's environment not taken for them, the shell-folder entry's rule, and the
// lookup through the system-call table.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "base/system_calls.h"
#include "base/user_folder.h"

namespace {

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

std::wstring ReadWithoutShell(int csidl, bool* found) {
  wchar_t path[MAX_PATH] = {};
  *found = user_folder_without_shell(csidl, path);
  return path;
}

// Sets an environment variable for the scope, then puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[32768];
    DWORD length = GetEnvironmentVariableW(name, old, 32768);
    had_ = length > 0 && length < 32768;
    if (had_) old_ = old;
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

TEST(UserFolderWithoutShell, GivesTheShellsFoldersAndIgnoresTheCallersEnvironment) {
  for (int csidl : {CSIDL_PROFILE, CSIDL_LOCAL_APPDATA}) {
    SCOPED_TRACE(csidl);
    const std::wstring shell = ShellFolder(csidl);
    bool found = false;
    EXPECT_EQ(ReadWithoutShell(csidl, &found), shell);
    EXPECT_TRUE(found) << "the plain form is read without the shell";
    // A caller that sets these variables moves neither folder, for the shell nor here.
    ScopedVariable profile(L"USERPROFILE", L"C:\\elsewhere");
    ScopedVariable local(L"LOCALAPPDATA", L"C:\\elsewhere\\Local");
    EXPECT_EQ(ShellFolder(csidl), shell);
    EXPECT_EQ(ReadWithoutShell(csidl, &found), shell);
    EXPECT_TRUE(found);
  }
}

TEST(UserFolderWithoutShell, OtherFoldersAreLeftToTheShell) {
  for (int csidl : {CSIDL_APPDATA, CSIDL_PERSONAL, CSIDL_WINDOWS, CSIDL_PROFILE | CSIDL_FLAG_CREATE}) {
    SCOPED_TRACE(csidl);
    bool found = true;
    ReadWithoutShell(csidl, &found);
    EXPECT_FALSE(found);
  }
}

TEST(UserFolderWithoutShell, ShellFolderEntryRule) {
  struct Case {
    const char* row;
    const wchar_t* value;
    DWORD type;
    bool ok;
    const wchar_t* expected;
  };
  const wchar_t* profile = L"C:\\users\\tester";
  static const Case kCases[] = {
      {"the default entry", L"%USERPROFILE%\\AppData\\Local", REG_EXPAND_SZ, true, L"C:\\users\\tester\\AppData\\Local"},
      {"the variable in other letter case", L"%UserProfile%\\Local", REG_EXPAND_SZ, true, L"C:\\users\\tester\\Local"},
      {"the profile folder itself", L"%USERPROFILE%", REG_EXPAND_SZ, true, L"C:\\users\\tester"},
      {"a plain path", L"D:\\Data\\Local", REG_SZ, true, L"D:\\Data\\Local"},
      {"a plain path of the expandable type", L"D:\\Data", REG_EXPAND_SZ, true, L"D:\\Data"},
      {"a share", L"\\\\server\\home\\Local", REG_SZ, true, L"\\\\server\\home\\Local"},
      // Left to the shell: other variables, text glued to the variable, a variable in
      // a plain string (not expanded by the system), relative paths, other types.
      {"another variable", L"%LOCALAPPDATA%", REG_EXPAND_SZ, false, nullptr},
      {"a second variable", L"%USERPROFILE%\\%USERNAME%", REG_EXPAND_SZ, false, nullptr},
      {"text glued to the variable", L"%USERPROFILE%x\\Local", REG_EXPAND_SZ, false, nullptr},
      {"the variable in a plain string", L"%USERPROFILE%\\Local", REG_SZ, false, nullptr},
      {"a relative path", L"AppData\\Local", REG_SZ, false, nullptr},
      {"a drive-relative path", L"C:AppData", REG_SZ, false, nullptr},
      {"a rooted path without drive", L"\\AppData", REG_SZ, false, nullptr},
      {"empty", L"", REG_SZ, false, nullptr},
      {"a number", L"1", REG_DWORD, false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(compose_shell_folder(c.value, c.type, profile, path), c.ok);
    if (c.ok) EXPECT_EQ(std::wstring(path), c.expected);
  }
  // Too long for MAX_PATH with its terminator, also when the profile makes it so.
  wchar_t path[MAX_PATH];
  std::wstring longest = L"D:\\" + std::wstring(MAX_PATH - 4, L'x');
  EXPECT_TRUE(compose_shell_folder(longest.c_str(), REG_SZ, profile, path));
  EXPECT_FALSE(compose_shell_folder((longest + L"x").c_str(), REG_SZ, profile, path));
  std::wstring tail = L"%USERPROFILE%\\" + std::wstring(MAX_PATH - wcslen(profile) - 2, L'x');
  EXPECT_TRUE(compose_shell_folder(tail.c_str(), REG_EXPAND_SZ, profile, path));
  EXPECT_FALSE(compose_shell_folder((tail + L"x").c_str(), REG_EXPAND_SZ, profile, path));
}

HRESULT WINAPI ServeOtherFolder(HWND, int, HANDLE, DWORD, LPWSTR path) {
  wcscpy(path, L"C:\\served");
  return S_OK;
}

// A replacement in the table answers every lookup, the plain ones too; the system's own
// function in place, the plain lookup is the shell's folder and other calls still go
// to the shell.
TEST(UserFolderWithoutShell, TableLookupTakesTheReplacementFirst) {
  wchar_t path[MAX_PATH] = {};
  ASSERT_NE(override_system_call("SHGetFolderPathW", reinterpret_cast<void*>(&ServeOtherFolder)), nullptr);
  EXPECT_EQ(shell_get_folder_path(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  override_system_call("SHGetFolderPathW", nullptr);
  EXPECT_EQ(std::wstring(path), L"C:\\served");
  for (int csidl : {CSIDL_PROFILE, CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}) {
    SCOPED_TRACE(csidl);
    EXPECT_EQ(shell_get_folder_path(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::wstring(path), ShellFolder(csidl));
  }
}

}  // namespace
