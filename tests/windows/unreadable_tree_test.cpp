// in-process
// A run's tree with a folder that cannot be listed (on Windows an access list of the
// application's making can refuse it): the shell, which follows links, is never handed
// a tree that was not looked at whole, and nothing of it is deleted blind; a folder that
// went away under the walk is no obstacle.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "fixture_paths.h"
#include "system_call_hook.h"
#include "target/deletion/tree_delete.h"

namespace {

using testing_support::HookSystemCall;
using testing_support::HookSystemCallAs;
using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

using FindFirstFunction = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
using ShellOperationFunction = int(WINAPI*)(LPSHFILEOPSTRUCTW);
FindFirstFunction real_find_first = nullptr;
ShellOperationFunction real_shell = nullptr;

// The listing of every folder whose pattern ends so is refused with refused_code.
std::wstring refused_pattern_end;
DWORD refused_code = ERROR_SUCCESS;
int shell_calls = 0;

HANDLE WINAPI RefusingFindFirst(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                                LPVOID filter, DWORD flags) {
  std::wstring whole = pattern;
  const std::wstring& end = refused_pattern_end;
  if (whole.size() >= end.size() && whole.compare(whole.size() - end.size(), end.size(), end) == 0) {
    SetLastError(refused_code);
    return INVALID_HANDLE_VALUE;
  }
  return real_find_first(pattern, level, data, search, filter, flags);
}

int WINAPI CountedShell(LPSHFILEOPSTRUCTW request) {
  ++shell_calls;
  return real_shell(request);
}

TEST(UnreadableTree, AFolderThatCannotBeListedKeepsTheTreeFromTheShellOneGoneIsNoObstacle) {
  struct Row {
    const char* label;
    DWORD code;
    bool gone;
  };
  static const Row kRows[] = {
      {"listing refused", ERROR_ACCESS_DENIED, false},
      {"listing fails otherwise", ERROR_NOT_ENOUGH_MEMORY, false},
      {"gone under the walk", ERROR_PATH_NOT_FOUND, true},
  };
  real_find_first = HookSystemCallAs("FindFirstFileExW", &RefusingFindFirst);
  real_shell = HookSystemCallAs("SHFileOperationW", &CountedShell);
  ASSERT_NE(real_find_first, nullptr);
  ASSERT_NE(real_shell, nullptr);
  const std::wstring scratch = ScratchDirectory();
  int at = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const std::wstring folder = scratch + L"\\run" + std::to_wstring(at++);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\closed").c_str(), nullptr));
    WriteWholeFile(folder + L"\\main.dll", "main");
    WriteWholeFile(folder + L"\\closed\\data.txt", "data");
    refused_pattern_end = L"\\closed\\*";
    refused_code = row.code;
    shell_calls = 0;
    delete_directory_tree(folder.c_str(), /* retries */ 0);
    refused_pattern_end = L"\\no such folder\\*";
    if (row.gone) {
      EXPECT_FALSE(PathExists(folder));
    } else {
      EXPECT_EQ(shell_calls, 0) << "the shell was handed a tree not looked at whole";
      EXPECT_EQ(ListDirectory(folder), L"closed,main.dll");
      EXPECT_EQ(ListDirectory(folder + L"\\closed"), L"data.txt");
      // Once it can be read, it goes.
      delete_directory_tree(folder.c_str(), /* retries */ 0);
      EXPECT_FALSE(PathExists(folder));
    }
  }
  HookSystemCall("FindFirstFileExW", nullptr);
  HookSystemCall("SHFileOperationW", nullptr);
}

}  // namespace
