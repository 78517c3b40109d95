// in-process
// The clean-up deletes only the folder this run made: a folder put in its place (another
// user's look-alike, a link to a folder of the user's), before the clean-up or while it
// walks, is left alone with everything in it, with both platform tables; and its in-use
// mark holds for every start that could sweep it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launcher_state.h"
#include "fixture_paths.h"
#include "process_runner.h"
#include "target/wine/linux_calls.h"
#include "target/run_folder/in_use.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "target/platform.h"
#include "windows_form_levels.h"
#include "unix_files.h"

namespace {

using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

constexpr unsigned kOtherUser = 4321;

// What a racing exchange does, once, right after the walk's first directory read.
enum class Race { kNone, kFolderForLookAlike, kSubfolderForLink };

struct Paths {
  std::wstring root, made, away, outside;
};
Paths paths;
Race race = Race::kNone;
linux_syscall_function real_kernel = nullptr;

// Another user's owner-only folder with a file of theirs, at path.
void PlantLookAlike(const std::wstring& path) {
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  WriteWholeFile(path + L"\\precious.txt", "another user's");
  if (testing_support::RunningOnWine()) {
    ASSERT_TRUE(testing_support::UnixChown(path + L"\\precious.txt", kOtherUser, kOtherUser));
    ASSERT_TRUE(testing_support::UnixChown(path, kOtherUser, kOtherUser));
    ASSERT_TRUE(testing_support::UnixChmod(path, 0700));
  }
}

void Exchange(Race what) {
  switch (what) {
    case Race::kNone:
      break;
    case Race::kFolderForLookAlike:
      ASSERT_TRUE(testing_support::UnixRename(paths.made, paths.away));
      PlantLookAlike(paths.made);
      break;
    case Race::kSubfolderForLink:
      ASSERT_TRUE(testing_support::UnixRename(paths.made + L"\\sub", paths.away));
      ASSERT_TRUE(testing_support::MakeLink(paths.made + L"\\sub", paths.outside, true));
      break;
  }
}

long long RacingKernel(long long number, long long a, long long b, long long c, long long d, long long e) {
  long long result = real_kernel(number, a, b, c, d, e);
  if (number == LINUX_SYSCALL_GETDENTS64 && result > 0 && race != Race::kNone) {
    Race what = race;
    race = Race::kNone;
    Exchange(what);
  }
  return result;
}

struct Case {
  const char* label;
  // Done before the clean-up, or during its walk.
  Race before, during;
  // Only the Wine form can be shown it: on Windows the folder held without shared
  // deletion cannot be moved during the walk, and nobody else can write into it.
  bool wine_form_only;
  // What must be at the folder's path afterwards: "" (nothing), "look-alike", "link".
  const char* left_at_path;
};

const Case kCases[] = {
    {"untouched, it goes", Race::kNone, Race::kNone, false, ""},
    {"moved away, another user's look-alike in its place", Race::kFolderForLookAlike, Race::kNone, false,
     "look-alike"},
    {"moved away, a link to the user's folder in its place", Race::kNone, Race::kNone, false, "link"},
    {"moved away during the walk, a look-alike in its place", Race::kNone, Race::kFolderForLookAlike, true,
     "look-alike"},
    {"a subfolder exchanged for a link during the walk", Race::kNone, Race::kSubfolderForLink, true, ""},
};

class MadeFolderTest : public ::testing::TestWithParam<const struct platform*> {
 protected:
  void TearDown() override { use_platform(nullptr); }
};

TEST_P(MadeFolderTest, OnlyTheFolderMadeIsDeletedNothingInItsPlace) {
  const struct platform* table = GetParam();
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(table);
  if (table == &wine_linux_platform && testing_support::UnixName(ScratchDirectory()).empty()) {
    GTEST_SKIP() << "the Wine table runs under Wine on Linux";
  }
  for (const Case& c : kCases) {
    if (c.wine_form_only && table != &wine_linux_platform) continue;
    SCOPED_TRACE(c.label);
    paths.root = ScratchDirectory();
    paths.made = paths.root + L"\\onefile_1_000001_abcdefghijk";
    paths.away = paths.root + L"\\away";
    paths.outside = paths.root + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(paths.outside.c_str(), nullptr));
    WriteWholeFile(paths.outside + L"\\keep.txt", "the user's own");
    use_platform(table);
    made_folder& made = testing_support::FreshRun().made;
    ASSERT_TRUE(run_status_ok(create_target_directory(paths.made.c_str(), &made)));
    ASSERT_TRUE(CreateDirectoryW((paths.made + L"\\sub").c_str(), nullptr));
    WriteWholeFile(paths.made + L"\\main.dll", "unpacked");
    WriteWholeFile(paths.made + L"\\sub\\data.txt", "unpacked");

    Exchange(c.before);
    if (std::string(c.left_at_path) == "link") {
      ASSERT_TRUE(testing_support::UnixRename(paths.made, paths.away));
      ASSERT_TRUE(testing_support::MakeLink(paths.made, paths.outside, true));
    }
    race = c.during;
    real_kernel = override_linux_syscall(&RacingKernel);
    delete_target_directory(&made);
    override_linux_syscall(real_kernel);
    race = Race::kNone;

    EXPECT_EQ(ListDirectory(paths.outside), L"keep.txt");
    EXPECT_EQ(ReadWholeFile(paths.outside + L"\\keep.txt"), "the user's own");
    std::string left = c.left_at_path;
    if (left == "look-alike") {
      EXPECT_EQ(ReadWholeFile(paths.made + L"\\precious.txt"), "another user's") << Narrow(ListDirectory(paths.made));
    } else if (left == "link") {
      EXPECT_TRUE(PathExists(paths.made + L"\\keep.txt")) << "the link in its place was not left alone";
      testing_support::RemoveLink(paths.made, true);
    } else {
      EXPECT_FALSE(PathExists(paths.made)) << Narrow(ListDirectory(paths.made));
    }
    // A subfolder exchanged for a link: the link went as a link; the subfolder moved out
    // of the tree is no longer the run's to delete.
    if (c.during == Race::kSubfolderForLink) {
      EXPECT_EQ(ListDirectory(paths.away), L"data.txt");
    }
  }
}

// Whether a start under another Wine server could take the folder now: the exclusive
// flock(2) that the sweep's move aside asks for, given back at once.
bool LockFree(const std::wstring& folder) {
  std::string unix_name = testing_support::UnixName(folder);
  long long fd = linux_openat(LINUX_AT_FDCWD, unix_name.c_str(), LINUX_O_RDONLY | LINUX_O_DIRECTORY | LINUX_O_CLOEXEC);
  EXPECT_GE(fd, 0) << unix_name;
  if (fd < 0) return false;
  bool free = linux_flock(static_cast<int>(fd), LINUX_LOCK_EX | LINUX_LOCK_NB) == 0;
  linux_close(static_cast<int>(fd));
  return free;
}

// Whether a start under this Wine server (or on Windows) could take it: an open for
// deletion, which the mark's handle refuses.
bool DeletionRefused(const std::wstring& folder) {
  HANDLE probe = CreateFileW(folder.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(probe);
  return false;
}

TEST_P(MadeFolderTest, TheInUseMarkHoldsForEveryStartTheTableKnowsOfUntilReleased) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(GetParam());
  // Both tables hold the folder by a handle that shares no deletion; the Wine table adds
  // the lock that another Wine server's start sees (shown with two servers in
  // in_use_prefixes.sh), which the Windows table, with one kernel for all, has no need of.
  const struct platform* table = GetParam();
  bool under_wine = !testing_support::UnixName(ScratchDirectory()).empty();
  if (table == &wine_linux_platform && !under_wine) GTEST_SKIP() << "the Wine table runs under Wine on Linux";
  use_platform(table);
  std::wstring folder = ScratchDirectory() + L"\\onefile_1_000002_abcdefghijk";
  made_folder& made = testing_support::FreshRun().made;
  ASSERT_TRUE(run_status_ok(create_target_directory(folder.c_str(), &made)));
  EXPECT_FALSE(DeletionRefused(folder));
  if (under_wine) EXPECT_TRUE(LockFree(folder));

  mark_target_directory_in_use(&made);
  EXPECT_TRUE(DeletionRefused(folder));
  if (under_wine) EXPECT_EQ(LockFree(folder), table != &wine_linux_platform);

  release_target_directory_mark(&made);
  EXPECT_FALSE(DeletionRefused(folder));
  if (under_wine) EXPECT_TRUE(LockFree(folder));
  delete_target_directory(&made);
  EXPECT_FALSE(PathExists(folder));
}

INSTANTIATE_TEST_SUITE_P(Tables, MadeFolderTest, ::testing::Values(&windows_platform, &wine_linux_platform),
                         [](const ::testing::TestParamInfo<const struct platform*>& info) {
                           return std::string(info.param == &windows_platform ? "Windows" : "WineOnLinux");
                         });

}  // namespace
