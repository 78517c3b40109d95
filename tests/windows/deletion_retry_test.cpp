// in-process
// The deletion of a run's tree tries again while a file of it is held (on Windows a scan
// or an indexer opens new files for a moment): a file let go between two attempts goes
// with the rest; one held throughout keeps only itself, and the pauses stay within the
// given count.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "system_call_hook.h"
#include "target/deletion/tree_delete.h"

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

}  // namespace
