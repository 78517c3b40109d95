// in-process
// The deletion of a run's tree tries again while a file of it is held (on Windows a scan
// or an indexer opens new files for a moment): a file let go between two attempts goes
// with the rest; one held throughout keeps only itself, and the pauses stay within the
// given count. The run's own folder is tried again only while a process of the run holds
// it; one that cannot be opened is left as it is at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "launcher_state.h"
#include "system_call_hook.h"
#include "target/deletion/tree_delete.h"
#include "target/platform.h"
#include "windows_form_levels.h"
#include "target/run_folder/target_directory.h"

namespace {

using testing_support::HookSystemCall;
using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

// The handle that holds the file, and after how many pauses it lets go (-1: never).
HANDLE holder = INVALID_HANDLE_VALUE;
int release_after = -1;
int pauses = 0;

// Stands in for the pause between attempts: no time passes, the holder may let go.
VOID WINAPI CountedPause(DWORD) {
  ++pauses;
  if (pauses == release_after && holder != INVALID_HANDLE_VALUE) {
    CloseHandle(holder);
    holder = INVALID_HANDLE_VALUE;
  }
}

TEST(DeletionRetry, AFileLetGoBetweenAttemptsGoesWithTheTreeOneHeldThroughoutStaysAlone) {
  struct Row {
    const char* label;
    int release_after;  // pauses before the holder lets go; -1: never
    int retries;
    bool gone;
    int pauses;  // that the deletion took
  };
  static const Row kRows[] = {
      {"let go at the first pause", 1, 5, true, 1},
      {"let go at the third pause", 3, 5, true, 3},
      {"held throughout", -1, 4, false, 4},
      {"no retries asked", 1, 0, false, 0},
  };
  HookSystemCall("Sleep", reinterpret_cast<void*>(&CountedPause));
  const std::wstring scratch = ScratchDirectory();
  int at = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const std::wstring folder = scratch + L"\\run" + std::to_wstring(at++);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    WriteWholeFile(folder + L"\\main.dll", "main");
    WriteWholeFile(folder + L"\\sub\\data.txt", "data");
    WriteWholeFile(folder + L"\\sub\\held.txt", "held");
    // Shared for reading and writing, not for deletion: what a scanner's open does.
    holder = CreateFileW((folder + L"\\sub\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    release_after = row.release_after;
    pauses = 0;
    delete_directory_tree(folder.c_str(), row.retries);
    EXPECT_EQ(pauses, row.pauses);
    if (row.gone) {
      EXPECT_FALSE(PathExists(folder));
    } else {
      EXPECT_EQ(ListDirectory(folder), L"sub");
      EXPECT_EQ(ListDirectory(folder + L"\\sub"), L"held.txt");
    }
    if (holder != INVALID_HANDLE_VALUE) {
      CloseHandle(holder);
      holder = INVALID_HANDLE_VALUE;
    }
  }
  HookSystemCall("Sleep", nullptr);
}

// CreateFileW for refused_path answers refused_code.
std::wstring refused_path;
DWORD refused_code = ERROR_SUCCESS;
using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileFunction real_create_file = nullptr;
HANDLE WINAPI RefusedOpen(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  if (refused_path == path) {
    SetLastError(refused_code);
    return INVALID_HANDLE_VALUE;
  }
  return real_create_file(path, access, share, security, disposition, flags, model);
}

TEST(DeletionRetry, TheRunsFolderIsTriedAgainOnlyWhileHeldAndLeftAtOnceWhenItCannotBeOpened) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  struct Row {
    const char* label;
    DWORD code;
    int pauses;
  };
  static const Row kRows[] = {
      {"held by a process of the run", ERROR_SHARING_VIOLATION, DELETION_RETRIES},
      {"its access changed", ERROR_ACCESS_DENIED, 0},
      {"reported gone", ERROR_FILE_NOT_FOUND, 0},
  };
  HookSystemCall("Sleep", reinterpret_cast<void*>(&CountedPause));
  real_create_file = testing_support::HookSystemCallAs("CreateFileW", &RefusedOpen);
  use_platform(&windows_platform);
  const std::wstring scratch = ScratchDirectory();
  int at = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const std::wstring folder = scratch + L"\\onefile_1_00000" + std::to_wstring(at++) + L"_abcdefghijk";
    made_folder& made = testing_support::FreshRun().made;
    ASSERT_TRUE(run_status_ok(create_target_directory(folder.c_str(), &made)));
    WriteWholeFile(folder + L"\\main.dll", "unpacked");
    refused_path = folder;
    refused_code = row.code;
    release_after = -1;
    pauses = 0;
    delete_target_directory(&made);
    EXPECT_EQ(pauses, row.pauses);
    EXPECT_EQ(ListDirectory(folder), L"main.dll") << "what could not be opened was touched";
    refused_path.clear();
    delete_target_directory(&made);
    if (row.code == ERROR_SHARING_VIOLATION) {
      EXPECT_FALSE(PathExists(folder)) << "once let go, the folder goes";
    }
  }
  use_platform(nullptr);
  HookSystemCall("CreateFileW", nullptr);
  HookSystemCall("Sleep", nullptr);
}

}  // namespace
