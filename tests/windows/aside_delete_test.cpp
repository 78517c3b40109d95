// in-process
// The checked deletion of a folder others may reach: only a real folder of the current
// user that nobody else may enter and no run holds goes, and only after it was moved
// into a fresh owner-only folder; a link, a look-alike of another owner, a folder open
// to others, and a folder exchanged between the check and the move are left alone, and
// nothing outside is ever deleted. Budgets stop within a folder; a later call finishes.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "base/system_calls.h"
#include "fixture_paths.h"
#include "process_runner.h"
#include "junction_stand_in.h"
#include "system_call_hook.h"
#include "target/deletion/aside_delete.h"
#include "target/platform.h"
#include "target/run_folder/owner.h"
#include "unix_files.h"

namespace {

using testing_support::ListDirectory;
using testing_support::MakeLink;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::RunningOnWine;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

// A Unix user that is not the one the tests run as.
constexpr unsigned kOtherUnixUser = 12345;

// Makes folder as the launcher makes its own: owner-only, current user as owner.
bool MakeOwnerOnlyFolder(const std::wstring& folder) {
  DWORD error = 0;
  PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
  if (descriptor == nullptr) return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  BOOL made = CreateDirectoryW(folder.c_str(), &attributes);
  LocalFree(descriptor);
  return made != 0;
}

// A leftover as a run leaves it: files, a folder, a read-only file.
void FillLeftover(const std::wstring& folder, int files = 3) {
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
  for (int i = 0; i < files; i++) WriteWholeFile(folder + L"\\f" + std::to_wstring(i) + L".bin", "data");
  WriteWholeFile(folder + L"\\sub\\data.txt", "data");
  WriteWholeFile(folder + L"\\sub\\readonly.txt", "data");
  SetFileAttributesW((folder + L"\\sub\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
}

// Swaps the candidate at the moment its handle's final path is asked for, i.e. after
// it was opened and before it is moved: what a racing user with write access to the
// parent can do.
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
FinalPathFunction real_final_path = nullptr;
std::wstring swap_when_final_path_ends_with;
std::function<void()> swap;

DWORD WINAPI SwappingFinalPath(HANDLE file, LPWSTR buffer, DWORD capacity, DWORD flags) {
  DWORD length = real_final_path(file, buffer, capacity, flags);
  if (swap && length > 0 && length < capacity) {
    std::wstring path(buffer, length);
    const std::wstring& end = swap_when_final_path_ends_with;
    if (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0) {
      std::function<void()> once = std::move(swap);
      swap = nullptr;
      once();
    }
  }
  return length;
}

class AsideDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_platform(table_);
    root_ = ScratchDirectory();
    parent_ = root_ + L"\\shared";
    outside_ = root_ + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((outside_ + L"\\inner").c_str(), nullptr));
    WriteWholeFile(outside_ + L"\\precious.txt", "keep me");
    WriteWholeFile(outside_ + L"\\inner\\deep.txt", "keep me too");
    folder_ = parent_ + L"\\onefile_1_123456_AbCdEfGhIj-";
    aside_ = parent_ + L"\\onefile_2_654321_aside______";
    real_final_path = reinterpret_cast<FinalPathFunction>(
        override_system_call("GetFinalPathNameByHandleW", reinterpret_cast<void*>(&SwappingFinalPath)));
    ASSERT_NE(real_final_path, nullptr);
  }
  void TearDown() override {
    swap = nullptr;
    override_system_call("GetFinalPathNameByHandleW", nullptr);
    use_platform(nullptr);
  }

  // Public: the rows of the tables make their fixtures through these.
 public:
  void ExpectOutsideWhole() {
    EXPECT_EQ(ListDirectory(outside_), L"inner,precious.txt");
    EXPECT_EQ(ReadWholeFile(outside_ + L"\\precious.txt"), "keep me");
    EXPECT_EQ(ReadWholeFile(outside_ + L"\\inner\\deep.txt"), "keep me too");
  }

  std::wstring root_, parent_, outside_, folder_, aside_;
  // The platform table the test runs with; nullptr: this system's own.
  const struct platform* table_ = nullptr;
};

// What Wine shows the same way for both tables runs with each of them: the checks before
// the move, the in-use mark, the move and the walk that deletes a plain tree.
class AsideDeleteBothTables : public AsideDeleteTest, public ::testing::WithParamInterface<const struct platform*> {
 protected:
  void SetUp() override {
    table_ = GetParam();
    AsideDeleteTest::SetUp();
  }
};

std::string TableName(const ::testing::TestParamInfo<const struct platform*>& info) {
  return info.param == &windows_platform ? "Windows" : "WineOnLinux";
}

INSTANTIATE_TEST_SUITE_P(Tables, AsideDeleteBothTables, ::testing::Values(&windows_platform, &wine_linux_platform),
                         TableName);

TEST_F(AsideDeleteTest, ARealOwnerOnlyFolderGoesWholeLinksInsideAsLinks) {
  ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
  FillLeftover(folder_);
  ASSERT_TRUE(MakeLink(folder_ + L"\\to_outside", outside_, true));
  ASSERT_TRUE(MakeLink(folder_ + L"\\sub\\to_precious.txt", outside_ + L"\\precious.txt", false));

  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_DELETED);

  EXPECT_EQ(ListDirectory(parent_), L"") << "the folder or the aside folder stayed";
  ExpectOutsideWhole();
}

TEST_P(AsideDeleteBothTables, WhatFailsACheckIsLeftAloneAsItWas) {
  struct Row {
    const char* label;
    // Makes what stands at folder_; returns false to skip the row on this system.
    std::function<bool(AsideDeleteTest&)> make;
    enum aside_result expected;
    // What stands at folder_ afterwards, listed; nullptr: nothing to list.
    const wchar_t* listing;
  };
  const Row kRows[] = {
      {"a link to a folder outside",
       [](AsideDeleteTest& t) { return MakeLink(t.folder_, t.outside_, true); }, ASIDE_REFUSED,
       L"inner,precious.txt"},
      {"a link to an owner-only folder of ours elsewhere",
       [](AsideDeleteTest& t) {
         std::wstring ours = t.root_ + L"\\ours";
         return MakeOwnerOnlyFolder(ours) && (WriteWholeFile(ours + L"\\kept.txt", "kept"), true) &&
                MakeLink(t.folder_, ours, true);
       },
       ASIDE_REFUSED, L"kept.txt"},
      {"a file", [](AsideDeleteTest& t) { return WriteWholeFile(t.folder_, "a file"), true; }, ASIDE_REFUSED, nullptr},
      {"a folder of ours that others may enter",
       [](AsideDeleteTest& t) {
         return CreateDirectoryW(t.folder_.c_str(), nullptr) && (WriteWholeFile(t.folder_ + L"\\x.txt", "x"), true) &&
                (!RunningOnWine() || testing_support::UnixChmod(t.folder_, 0755));
       },
       ASIDE_REFUSED, L"x.txt"},
      {"an owner-only look-alike of another user",
       [](AsideDeleteTest& t) {
         return RunningOnWine() && MakeOwnerOnlyFolder(t.folder_) &&
                (WriteWholeFile(t.folder_ + L"\\theirs.txt", "theirs"), true) &&
                testing_support::UnixChown(t.folder_ + L"\\theirs.txt", kOtherUnixUser, kOtherUnixUser) &&
                testing_support::UnixChown(t.folder_, kOtherUnixUser, kOtherUnixUser);
       },
       ASIDE_REFUSED, L"theirs.txt"},
      {"nothing", [](AsideDeleteTest&) { return true; }, ASIDE_ABSENT, nullptr},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(testing_support::RemoveTree(parent_) || !PathExists(parent_));
    testing_support::RemoveLink(folder_, true);
    ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
    if (!row.make(*this)) {
      std::cout << "skipped on this system: " << row.label << "\n";
      continue;
    }
    EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), row.expected);
    EXPECT_FALSE(PathExists(aside_)) << "the aside folder stayed";
    if (row.listing != nullptr) {
      EXPECT_EQ(ListDirectory(folder_), row.listing);
    }
    ExpectOutsideWhole();
    testing_support::RemoveLink(folder_, true);
  }
}

TEST_P(AsideDeleteBothTables, AsideMustBeNewAndBesideTheFolder) {
  ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
  FillLeftover(folder_);
  const std::wstring kAsides[] = {
      outside_ + L"\\onefile_2_654321_aside______",  // another folder
      parent_,                                        // not new
  };
  for (const std::wstring& aside : kAsides) {
    SCOPED_TRACE(Narrow(aside));
    EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside.c_str(), nullptr), ASIDE_REFUSED);
    EXPECT_EQ(ListDirectory(folder_), L"f0.bin,f1.bin,f2.bin,sub");
  }
  ASSERT_TRUE(MakeOwnerOnlyFolder(aside_));
  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_REFUSED);
  EXPECT_EQ(ListDirectory(folder_), L"f0.bin,f1.bin,f2.bin,sub");
  ExpectOutsideWhole();
}

TEST_P(AsideDeleteBothTables, AFolderHeldWithoutDeleteSharingIsInUseUntilReleased) {
  ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
  FillLeftover(folder_);
  // How a run marks its folder.
  HANDLE mark = CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(mark, INVALID_HANDLE_VALUE);
  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_IN_USE);
  EXPECT_EQ(ListDirectory(folder_), L"f0.bin,f1.bin,f2.bin,sub");
  EXPECT_FALSE(PathExists(aside_));
  CloseHandle(mark);
  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_DELETED);
  EXPECT_EQ(ListDirectory(parent_), L"");
}

TEST_F(AsideDeleteTest, AFolderExchangedAfterItsCheckIsNeverDeletedThrough) {
  // Between the handle's checks and the move, the checked folder is renamed away and
  // something else put at its name. On Windows the held handle refuses the rename and
  // the checked folder itself goes; under Wine the move acts by path and must find out.
  struct Row {
    const char* label;
    std::function<void(AsideDeleteTest&)> put_in_place;
    // What stands at folder_ afterwards (under Wine), listed.
    const wchar_t* listing;
  };
  const Row kRows[] = {
      {"a link to a folder outside",
       [](AsideDeleteTest& t) { ASSERT_TRUE(MakeLink(t.folder_, t.outside_, true)); }, nullptr},
      {"a link to a file outside",
       [](AsideDeleteTest& t) { ASSERT_TRUE(MakeLink(t.folder_, t.outside_ + L"\\precious.txt", false)); }, nullptr},
      {"another owner-only folder of ours",
       [](AsideDeleteTest& t) {
         ASSERT_TRUE(MakeOwnerOnlyFolder(t.folder_));
         WriteWholeFile(t.folder_ + L"\\other.txt", "other");
       },
       L"other.txt"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(testing_support::RemoveTree(parent_));
    ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
    ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
    FillLeftover(folder_);
    std::wstring away = parent_ + L"\\renamed_away";
    swap_when_final_path_ends_with = folder_.substr(folder_.rfind(L'\\'));
    bool swapped = false;
    swap = [&] {
      swapped = testing_support::UnixRename(folder_, away);
      if (swapped) row.put_in_place(*this);
    };

    enum aside_result result = move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr);

    ExpectOutsideWhole();
    if (swapped) {
      EXPECT_EQ(result, ASIDE_REFUSED);
      EXPECT_EQ(ListDirectory(away), L"f0.bin,f1.bin,f2.bin,sub") << "the checked folder was touched";
      if (row.listing != nullptr) {
      EXPECT_EQ(ListDirectory(folder_), row.listing);
    }
      EXPECT_FALSE(PathExists(aside_));
    } else {
      // The handle kept the folder in place: it went, and only it.
      EXPECT_FALSE(RunningOnWine()) << "the swap itself failed";
      EXPECT_EQ(result, ASIDE_DELETED);
    }
    testing_support::RemoveLink(folder_, true);
    testing_support::RemoveLink(folder_, false);
  }
}

TEST_P(AsideDeleteBothTables, ABudgetStopsWithinAFolderAndALaterCallFinishesIt) {
  struct Row {
    const char* label;
    ULONGLONG deadline_from_now;
    unsigned long entries;
    bool stop;
  };
  static const Row kRows[] = {
      {"entries run out", 60000, 10, false},
      {"the time is up", 0, 1000, false},
      {"a stop was asked for", 60000, 1000, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(testing_support::RemoveTree(parent_));
    ASSERT_TRUE(CreateDirectoryW(parent_.c_str(), nullptr));
    ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
    FillLeftover(folder_, 40);
    std::atomic<bool> stop(row.stop);
    // A deadline already passed when the walk begins.
    ULONGLONG now = GetTickCount64();
    struct deletion_budget budget = {row.deadline_from_now == 0 ? now - 1 : now + row.deadline_from_now, row.entries,
                                     &stop};

    EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), &budget), ASIDE_UNFINISHED);
    // Moved aside whole or in part, under its own name in the aside folder.
    EXPECT_FALSE(PathExists(folder_));
    std::wstring moved = aside_ + folder_.substr(folder_.rfind(L'\\'));
    ASSERT_TRUE(PathExists(moved));
    if (row.entries == 10) {
      EXPECT_EQ(budget.entries_left, 0u);
    } else {
      EXPECT_EQ(budget.entries_left, row.entries) << "deleted after the budget ended";
    }

    std::wstring later_aside = parent_ + L"\\onefile_3_111111_later______";
    EXPECT_EQ(move_aside_and_delete(aside_.c_str(), later_aside.c_str(), nullptr), ASIDE_DELETED);
    EXPECT_EQ(ListDirectory(parent_), L"");
  }
  ExpectOutsideWhole();
}

TEST_F(AsideDeleteTest, ARacingSwapperNeverGetsAnythingOutsideDeleted) {
  if (!RunningOnWine()) GTEST_SKIP() << "the held handle keeps Windows' own renames out";
  // Another user keeps exchanging the candidate for a link to the outside folder and
  // back, as fast as it can, while the candidate is being deleted; between attempts it
  // rests, with the candidate in place, so that a fresh one can be made.
  std::atomic<bool> armed(false), resting(true), done(false);
  std::wstring away = parent_ + L"\\away";
  std::thread swapper([&] {
    while (!done.load()) {
      if (!armed.load()) {
        resting = true;
        Sleep(0);
        continue;
      }
      resting = false;
      if (testing_support::UnixRename(folder_, away)) {
        MakeLink(folder_, outside_, true);
        testing_support::RemoveLink(folder_, true);
        testing_support::UnixRename(away, folder_);
      }
    }
    resting = true;
  });
  int deleted = 0;
  for (int i = 0; i < 40; i++) {
    armed = false;
    while (!resting.load()) Sleep(0);
    if (!PathExists(folder_)) {
      ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
      FillLeftover(folder_);
    }
    std::wstring aside = parent_ + L"\\onefile_2_654321_aside" + std::to_wstring(100000 + i).substr(0, 6);
    armed = true;
    if (move_aside_and_delete(folder_.c_str(), aside.c_str(), nullptr) == ASIDE_DELETED) deleted++;
  }
  armed = false;
  done = true;
  swapper.join();
  testing_support::RemoveLink(folder_, true);
  ExpectOutsideWhole();
  std::cout << deleted << " of 40 deleted while swapped\n";
}

// --- the Windows table where Wine cannot show what Windows does ------------------------

// Windows refuses to rename a folder while a process has something in it open (Wine
// renames all the same): the rename by handle fails.
BOOL WINAPI RefusedRename(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

class AsideDeleteWindowsTable : public AsideDeleteTest {
 protected:
  void SetUp() override {
    table_ = &windows_platform;
    AsideDeleteTest::SetUp();
  }
  void TearDown() override {
    testing_support::HookSystemCall("SetFileInformationByHandle", nullptr);
    testing_support::JunctionStandIn::Forget();
    AsideDeleteTest::TearDown();
  }
};

TEST_F(AsideDeleteWindowsTable, AFolderWhoseRenameIsRefusedWhileInUseStaysWhereItWas) {
  ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
  FillLeftover(folder_);
  testing_support::HookSystemCallAs("SetFileInformationByHandle", &RefusedRename);
  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_REFUSED);
  EXPECT_EQ(ListDirectory(folder_), L"f0.bin,f1.bin,f2.bin,sub");
  EXPECT_FALSE(PathExists(aside_)) << "the aside folder stayed";
  // Once the rename goes through, the folder goes.
  testing_support::HookSystemCall("SetFileInformationByHandle", nullptr);
  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_DELETED);
  EXPECT_EQ(ListDirectory(parent_), L"");
}

TEST_F(AsideDeleteWindowsTable, AFileHeldOpenStaysAsideAndALaterCallFinishesIt) {
  // An entry the Windows walk cannot delete (here a file held open without delete
  // sharing, which Wine refuses to delete; on Windows a file whose access list denies its
  // deletion stays the same way): the rest goes, and what stays waits in the aside
  // folder for a later start.
  ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
  FillLeftover(folder_);
  HANDLE held = CreateFileW((folder_ + L"\\sub\\data.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_UNFINISHED);
  const std::wstring moved = aside_ + folder_.substr(folder_.rfind(L'\\'));
  EXPECT_FALSE(PathExists(folder_));
  EXPECT_EQ(ListDirectory(moved), L"sub");
  EXPECT_EQ(ListDirectory(moved + L"\\sub"), L"data.txt");
  CloseHandle(held);
  std::wstring later_aside = parent_ + L"\\onefile_3_111111_later______";
  EXPECT_EQ(move_aside_and_delete(aside_.c_str(), later_aside.c_str(), nullptr), ASIDE_DELETED);
  EXPECT_EQ(ListDirectory(parent_), L"");
}

TEST_F(AsideDeleteWindowsTable, AJunctionInsideGoesAsItselfAndWhatItLeadsToStays) {
  ASSERT_TRUE(MakeOwnerOnlyFolder(folder_));
  FillLeftover(folder_);
  ASSERT_TRUE(CreateDirectoryW((folder_ + L"\\sub\\junction").c_str(), nullptr));
  WriteWholeFile(folder_ + L"\\sub\\junction\\behind.txt", "behind the junction");
  const std::wstring junction_target = outside_ + L"\\junction_target";
  testing_support::JunctionStandIn::Show(junction_target);

  EXPECT_EQ(move_aside_and_delete(folder_.c_str(), aside_.c_str(), nullptr), ASIDE_DELETED);

  EXPECT_EQ(testing_support::JunctionStandIn::Current().removed, 1);
  EXPECT_EQ(ListDirectory(parent_), L"");
  EXPECT_EQ(ReadWholeFile(junction_target + L"\\behind.txt"), "behind the junction") << "the walk went through";
}

TEST(OwnerOnlyDescriptor, NamesTheCurrentUserAsOwner) {
  // Without an owner of its own the system makes an elevated administrator's (or the
  // system account's) new folder Administrators', and no check for the current user as
  // owner would ever recognise it again.
  DWORD error = 0;
  PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
  ASSERT_NE(descriptor, nullptr) << error;
  PSID owner = nullptr;
  BOOL defaulted = TRUE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  unsigned char user[SECURITY_MAX_SID_SIZE];
  ASSERT_TRUE(current_user_sid(user, &error));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(EqualSid(owner, user));
  EXPECT_FALSE(defaulted);
  LocalFree(descriptor);
}

}  // namespace
