// in-process
// The clean-up deletes only the folder this run made: a folder put in its place (another
// user's look-alike, a link to a folder of the user's), before the clean-up or while it
// walks, is left alone with everything in it, in both forms of the deletion.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launcher_state.h"
#include "fixture_paths.h"
#include "process_runner.h"
#include "target/wine/linux_calls.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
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

class MadeFolderTest : public ::testing::TestWithParam<platform_form> {
 protected:
  void TearDown() override { use_made_directory_form(PLATFORM_FORM_AUTOMATIC); }
};

TEST_P(MadeFolderTest, OnlyTheFolderMadeIsDeletedNothingInItsPlace) {
  platform_form form = GetParam();
  if (form == PLATFORM_FORM_WINE && testing_support::UnixName(ScratchDirectory()).empty()) {
    GTEST_SKIP() << "the Wine form runs under Wine on Linux";
  }
  for (const Case& c : kCases) {
    if (c.wine_form_only && form != PLATFORM_FORM_WINE) continue;
    SCOPED_TRACE(c.label);
    paths.root = ScratchDirectory();
    paths.made = paths.root + L"\\onefile_1_000001_abcdefghijk";
    paths.away = paths.root + L"\\away";
    paths.outside = paths.root + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(paths.outside.c_str(), nullptr));
    WriteWholeFile(paths.outside + L"\\keep.txt", "the user's own");
    use_made_directory_form(form);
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

INSTANTIATE_TEST_SUITE_P(BothForms, MadeFolderTest, ::testing::Values(PLATFORM_FORM_WINDOWS, PLATFORM_FORM_WINE),
                         [](const ::testing::TestParamInfo<platform_form>& info) {
                           return std::string(info.param == PLATFORM_FORM_WINDOWS ? "WindowsForm" : "WineForm");
                         });

}  // namespace
