// in-process
// Where a folder's chain of levels begins: a drive's root, its long-path form, or a
// share's "\\server\share\"; what names no such root (a device path, a relative or
// malformed one) has none, so that no level of it is taken as the root unchecked.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "target/trust/folder_trust.h"

namespace {

TEST(FolderRoots, OnlyADriveALongDriveOrAShareIsARoot) {
  struct Row {
    const wchar_t* folder;
    size_t root;
  };
  static const Row kRows[] = {
      {L"C:\\Users\\me\\AppData", 3},
      {L"z:\\", 3},
      {L"\\\\?\\C:\\Users\\me", 7},
      {L"\\\\server\\share\\folder", 15},
      {L"\\\\server\\share\\", 15},
      // No share, or an empty part: not a root.
      {L"\\\\server\\share", 0},
      {L"\\\\server", 0},
      {L"\\\\\\share\\folder", 0},
      {L"\\\\server\\\\folder", 0},
      // Device and long forms other than a drive's.
      {L"\\\\.\\C:\\folder", 0},
      {L"\\\\?\\UNC\\server\\share\\folder", 0},
      {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\folder", 0},
      // Relative to a drive's current folder, or to the current one.
      {L"C:folder", 0},
      {L"\\folder", 0},
      {L"folder\\below", 0},
      {L"1:\\folder", 0},
      {L"", 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.folder)));
    EXPECT_EQ(folder_root_length(row.folder), row.root);
  }
}

}  // namespace
