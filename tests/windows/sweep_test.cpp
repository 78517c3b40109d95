// in-process
// The sweep of folders that earlier runs left in the temporary folder: only the exact
// default name form, only real folders of the current user whose process has ended,
// deleted link-safely; and --no-sweep turns it off.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include <aclapi.h>

#include "fixture_paths.h"
#include "iat_hook.h"
#include "unix_files.h"
#include "process_runner.h"
#include "target/run_folder/owner.h"
#include "target/deletion/aside_delete.h"
#include "target/deletion/sweep.h"
#include "target/platform.h"

namespace {

using testing_support::FixturePath;
using testing_support::LauncherPath;
using testing_support::LauncherRunOptions;
using testing_support::ListDirectory;
using testing_support::MakeLink;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

// The id of a process that has ended: started, waited for, closed.
DWORD EndedProcessId() {
  HANDLE process = testing_support::StartWaiter(L"");  // wrong argument count: ends at once
  if (process == nullptr) return 0;
  WaitForSingleObject(process, 30000);
  DWORD id = GetProcessId(process);
  CloseHandle(process);
  return id;
}

// "onefile_<pid>_123456_AbCdEfGhIj-" : the form of the default spec.
std::wstring LeftoverName(DWORD process_id) {
  return L"onefile_" + std::to_wstring(process_id) + L"_123456_AbCdEfGhIj-";
}

TEST(SweepNames, OnlyTheExactDefaultFormIsALeftover) {
  struct Row {
    const wchar_t* name;
    bool leftover;
    unsigned long process_id;
  };
  static const Row kRows[] = {
      {L"onefile_4242_123456_AbCdEfGhIj-", true, 4242},
      {L"onefile_1_000000_-__________", true, 1},
      {L"onefile_4294967295_999999_zzzzzzzzzzz", true, 4294967295ul},
      // Each part of the name wrong in turn.
      {L"Onefile_4242_123456_AbCdEfGhIj-", false, 0},      // the prefix's letter case
      {L"onefile-4242_123456_AbCdEfGhIj-", false, 0},      // the prefix's separator
      {L"onefile__123456_AbCdEfGhIj-", false, 0},          // no process id
      {L"onefile_04242_123456_AbCdEfGhIj-", false, 0},     // a leading zero: not how an id is written
      {L"onefile_4294967296_123456_AbCdEfGhIj-", false, 0},  // more than 32 bits
      {L"onefile_12345678901_123456_AbCdEfGhIj-", false, 0},  // eleven digits
      {L"onefile_42a2_123456_AbCdEfGhIj-", false, 0},      // a letter in the id
      {L"onefile_4242_12345_AbCdEfGhIj-", false, 0},       // five time digits
      {L"onefile_4242_1234567_AbCdEfGhIj-", false, 0},     // seven time digits
      {L"onefile_4242_12345x_AbCdEfGhIj-", false, 0},      // a letter in the time
      {L"onefile_4242_123456-AbCdEfGhIj-", false, 0},      // the last separator
      {L"onefile_4242_123456_AbCdEfGhIj", false, 0},       // ten token characters
      {L"onefile_4242_123456_AbCdEfGhIj-x", false, 0},     // twelve
      {L"onefile_4242_123456_AbCdEfGhIj.", false, 0},      // a character outside base64url
      {L"onefile_4242_123456_AbCdEfGhIj-.old", false, 0},  // anything after the token
      {L"onefile_target", false, 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(Narrow(row.name));
    unsigned long id = 0;
    EXPECT_EQ(is_leftover_name(row.name, &id), row.leftover);
    if (row.leftover) {
      EXPECT_EQ(id, row.process_id);
    }
  }
}

// A scratch temporary folder (TMP and TEMP point at it for the test) and a folder
// outside it that nothing may touch.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchDirectory();
    temp_ = root_ + L"\\temp";
    outside_ = root_ + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside_.c_str(), nullptr));
    WriteWholeFile(outside_ + L"\\precious.txt", "keep me");
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      static wchar_t value[32768];
      DWORD length = GetEnvironmentVariableW(name, value, 32768);
      saved_.push_back(length > 0 ? std::wstring(value) : std::wstring());
      SetEnvironmentVariableW(name, temp_.c_str());
    }
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", saved_[0].empty() ? nullptr : saved_[0].c_str());
    SetEnvironmentVariableW(L"TEMP", saved_[1].empty() ? nullptr : saved_[1].c_str());
  }

  // A folder as a run leaves it: owner-only, files, a subfolder.
  void MakeLeftover(const std::wstring& folder) {
    DWORD error = 0;
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
    ASSERT_NE(descriptor, nullptr);
    SECURITY_ATTRIBUTES owner_only = {sizeof owner_only, descriptor, FALSE};
    BOOL made = CreateDirectoryW(folder.c_str(), &owner_only);
    LocalFree(descriptor);
    ASSERT_TRUE(made);
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    WriteWholeFile(folder + L"\\probe.dll", "main");
    WriteWholeFile(folder + L"\\sub\\data.txt", "data");
  }

  std::wstring root_, temp_, outside_;
  std::vector<std::wstring> saved_;
};

TEST_F(SweepTest, AnEndedRunsFolderGoesEverythingElseStays) {
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  std::wstring dead = LeftoverName(ended);
  MakeLeftover(temp_ + L"\\" + dead);
  // Links inside the folder, out of it: removed as links, what they lead to stays.
  ASSERT_TRUE(MakeLink(temp_ + L"\\" + dead + L"\\to_outside", outside_, true));
  ASSERT_TRUE(MakeLink(temp_ + L"\\" + dead + L"\\sub\\to_precious.txt", outside_ + L"\\precious.txt", false));

  // A running process's folder (this very process) stays, and so does one of a process
  // that runs elsewhere (the waiter, until released).
  std::wstring own = LeftoverName(GetCurrentProcessId());
  MakeLeftover(temp_ + L"\\" + own);
  std::wstring release_name = L"onefile_sweep_release_" + std::to_wstring(GetCurrentProcessId());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
  HANDLE running = testing_support::StartWaiter(release_name + L" 0");
  ASSERT_NE(running, nullptr);
  std::wstring alive = LeftoverName(GetProcessId(running));
  MakeLeftover(temp_ + L"\\" + alive);

  // Names of an ended process that differ from the form in one part; a file with the
  // form's name; a link with the form's name to a folder outside.
  std::wstring pid = std::to_wstring(ended);
  std::vector<std::wstring> look_alikes = {
      L"onefile_" + pid + L"_12345_AbCdEfGhIj-",
      L"onefile_" + pid + L"_123456_AbCdEfGhIj",
      L"onefile_" + pid + L"_123456_AbCdEfGhIj-x",
      L"onefile_0" + pid + L"_123456_AbCdEfGhIj-",
      L"onefilex_" + pid + L"_123456_AbCdEfGhIj-",
  };
  for (const std::wstring& name : look_alikes) MakeLeftover(temp_ + L"\\" + name);
  std::wstring as_file = L"onefile_" + pid + L"_654321_AbCdEfGhIj-";
  WriteWholeFile(temp_ + L"\\" + as_file, "a file, not a folder");
  std::wstring as_link = L"onefile_" + pid + L"_111111_AbCdEfGhIj-";
  ASSERT_TRUE(MakeLink(temp_ + L"\\" + as_link, outside_, true));

  sweep_leftover_directories();

  EXPECT_FALSE(PathExists(temp_ + L"\\" + dead)) << "the ended run's folder stayed";
  EXPECT_TRUE(PathExists(temp_ + L"\\" + own + L"\\sub\\data.txt"));
  EXPECT_TRUE(PathExists(temp_ + L"\\" + alive + L"\\sub\\data.txt"));
  for (const std::wstring& name : look_alikes) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_TRUE(PathExists(temp_ + L"\\" + name + L"\\sub\\data.txt"));
  }
  EXPECT_EQ(ReadWholeFile(temp_ + L"\\" + as_file), "a file, not a folder");
  EXPECT_TRUE(PathExists(temp_ + L"\\" + as_link + L"\\precious.txt")) << "the link was removed";
  EXPECT_EQ(ListDirectory(outside_), L"precious.txt");
  EXPECT_EQ(ReadWholeFile(outside_ + L"\\precious.txt"), "keep me");

  testing_support::RemoveLink(temp_ + L"\\" + as_link, true);
  SetEvent(release);
  WaitForSingleObject(running, 30000);
  CloseHandle(running);
  CloseHandle(release);
}

TEST_F(SweepTest, AThreadIsMadeOnlyWhenTheTemporaryFolderListsAnotherRunsFolder) {
  // A thread holds memory while the unpack decodes: a start whose temporary folder lists
  // no folder of another run makes none. One sweep per process, so the rows come in this
  // order, the one that makes a thread last.
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  std::wstring pid = std::to_wstring(ended);
  struct Row {
    const char* label;
    std::wstring name;  // empty: nothing is added
    bool folder;
    bool thread;
  };
  const Row rows[] = {
      {"an empty temporary folder", L"", false, false},
      {"this process's own folder", LeftoverName(GetCurrentProcessId()), true, false},
      {"a name of another form", L"onefile_" + pid + L"_12345_AbCdEfGhIj-", true, false},
      {"a file of the form's name", L"onefile_" + pid + L"_654321_AbCdEfGhIj-", false, false},
      {"an ended run's folder", LeftoverName(ended), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (!row.name.empty() && row.folder) MakeLeftover(temp_ + L"\\" + row.name);
    if (!row.name.empty() && !row.folder) WriteWholeFile(temp_ + L"\\" + row.name, "a file");
    start_sweep();
    EXPECT_EQ(wait_for_sweep_once(), row.thread);
  }
  EXPECT_FALSE(PathExists(temp_ + L"\\" + LeftoverName(ended))) << "the ended run's folder stayed";
  EXPECT_TRUE(PathExists(temp_ + L"\\" + LeftoverName(GetCurrentProcessId()) + L"\\sub\\data.txt"));
}

TEST_F(SweepTest, AKeptFolderOfAnEndedRunMakesAThreadToo) {
  // The sweep also puts back what an ended run kept aside (a run folder's name with
  // ".kept"); the first look must see it as well, alone in the temporary folder.
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  MakeLeftover(temp_ + L"\\" + LeftoverName(ended) + L".kept");
  start_sweep();
  EXPECT_TRUE(wait_for_sweep_once()) << "no sweep for the kept folder";
}

TEST_F(SweepTest, AFolderCountsAsInUseByItsMarkOrByAProcessThatMayHaveMadeIt) {
  // The waiter runs throughout; a folder named with its id is its own only if it was
  // made after the waiter started (an id handed out again cannot have made an older
  // one). A run's in-use mark keeps even a folder whose process has ended.
  std::wstring release_name = L"onefile_sweep_reuse_" + std::to_wstring(GetCurrentProcessId());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
  HANDLE running = testing_support::StartWaiter(release_name + L" 0");
  ASSERT_NE(running, nullptr);
  DWORD running_id = GetProcessId(running);
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  struct Row {
    const char* label;
    DWORD process_id;
    bool made_before_the_process;
    bool marked;
    bool swept;
  };
  const Row kRows[] = {
      {"the id's process started after the folder was made", running_id, true, false, true},
      {"the id's process started before", running_id, false, false, false},
      {"the id's process has ended, the folder is marked in use", ended, false, true, false},
      {"the id's process has ended", ended, false, false, true},
  };
  std::vector<HANDLE> marks;
  for (const Row& row : kRows) {
    std::wstring folder = temp_ + L"\\onefile_" + std::to_wstring(row.process_id) + L"_" +
                          std::to_wstring(100000 + (&row - kRows)) + L"_AbCdEfGhIj-";
    MakeLeftover(folder);
    if (row.made_before_the_process) {
      // A day before now: under Wine the folder's time is its Unix mtime, so both go.
      HANDLE handle = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      ULARGE_INTEGER time = {{now.dwLowDateTime, now.dwHighDateTime}};
      time.QuadPart -= 24ull * 3600 * 10000000;
      FILETIME before = {time.LowPart, time.HighPart};
      ASSERT_TRUE(SetFileTime(handle, &before, nullptr, &before));
      CloseHandle(handle);
    }
    if (row.marked) {
      marks.push_back(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      ASSERT_NE(marks.back(), INVALID_HANDLE_VALUE);
    }
  }

  sweep_leftover_directories();

  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    std::wstring folder = temp_ + L"\\onefile_" + std::to_wstring(row.process_id) + L"_" +
                          std::to_wstring(100000 + (&row - kRows)) + L"_AbCdEfGhIj-";
    EXPECT_EQ(PathExists(folder + L"\\sub\\data.txt"), !row.swept);
    EXPECT_EQ(PathExists(folder), !row.swept);
  }
  for (HANDLE mark : marks) CloseHandle(mark);
  SetEvent(release);
  WaitForSingleObject(running, 30000);
  CloseHandle(running);
  CloseHandle(release);
}

// The Windows form's owner question, made to answer "another user" for every folder
// whose token begins "OtherUser": Wine shows every file as the current user's.
decltype(&GetSecurityInfo) real_security_info = nullptr;
unsigned char other_owner[SECURITY_MAX_SID_SIZE];

DWORD WINAPI OwnerOfOthers(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID* owner, PSID* group,
                           PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  DWORD result = real_security_info(handle, type, which, owner, group, dacl, sacl, descriptor);
  wchar_t path[MAX_PATH * 2];
  DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 2, 0);
  if (result == ERROR_SUCCESS && owner != nullptr && length > 0 && length < MAX_PATH * 2 &&
      wcsstr(path, L"_OtherUser") != nullptr) {
    *owner = reinterpret_cast<PSID>(other_owner);
  }
  return result;
}

TEST_F(SweepTest, OthersLookAlikesNeverCountAgainstTheBoundTheUsersOwnLeftoversGo) {
  // Four times the bound of another user's folders with leftover names, and as many of
  // the user's own leftovers as one sweep takes on: each look-alike is passed over at
  // the cost of one question, and every one of the user's own goes in one sweep
  // (counted with the look-alikes, at most a few of the user's would be reached).
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  const int kOthers = 4 * SWEEP_CANDIDATE_LIMIT;
  const std::wstring pid = std::to_wstring(ended);
  auto other_name = [&](int i) {
    wchar_t digits[8];
    swprintf(digits, 8, L"%06d", i);
    return L"onefile_" + pid + L"_" + digits + L"_OtherUserAa";
  };
  auto own_name = [&](int i) {
    wchar_t digits[8];
    swprintf(digits, 8, L"%06d", 900000 + i);
    return L"onefile_" + pid + L"_" + digits + L"_AbCdEfGhIj-";
  };
  bool under_wine = !testing_support::UnixName(temp_).empty();
  for (int i = 0; i < kOthers; ++i) {
    std::wstring folder = temp_ + L"\\" + other_name(i);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    if (under_wine) ASSERT_TRUE(testing_support::UnixChown(folder, 4321, 4321));
  }
  DWORD sid_size = sizeof other_owner;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, reinterpret_cast<PSID>(other_owner), &sid_size));
  real_security_info = testing_support::HookImportAs("advapi32.dll", "GetSecurityInfo", &OwnerOfOthers);
  ASSERT_NE(real_security_info, nullptr);
  struct Row {
    const char* label;
    const struct platform* table;
  };
  static const Row kRows[] = {
      {"Windows table: the owner in the security descriptor", &windows_platform},
      {"Wine table: the Unix owner", &wine_linux_platform},
  };
  for (const Row& row : kRows) {
    if (row.table == &wine_linux_platform && !under_wine) continue;
    SCOPED_TRACE(row.label);
    for (int i = 0; i < SWEEP_FOLDER_LIMIT; ++i) {
      if (!PathExists(temp_ + L"\\" + own_name(i))) MakeLeftover(temp_ + L"\\" + own_name(i));
    }
    use_platform(row.table);
    sweep_leftover_directories();
    int own_left = 0;
    for (int i = 0; i < SWEEP_FOLDER_LIMIT; ++i) own_left += PathExists(temp_ + L"\\" + own_name(i)) ? 1 : 0;
    EXPECT_EQ(own_left, 0) << "of the user's own leftovers stayed";
    int others_left = 0;
    for (int i = 0; i < kOthers; ++i) others_left += PathExists(temp_ + L"\\" + other_name(i)) ? 1 : 0;
    EXPECT_EQ(others_left, kOthers);
  }
  testing_support::HookImportAs("advapi32.dll", "GetSecurityInfo", real_security_info);
  use_platform(nullptr);
}

TEST_F(SweepTest, WhatACutOffSweepLeftAsideOrKeptIsFinishedByALaterOne) {
  // An aside folder holds a leftover moved into it by a sweep that was cut off; a kept
  // folder holds another user's folder that a sweep found in place of the one it had
  // checked and could not move back. A later sweep deletes the first and moves the
  // second's back where it was, untouched; a kept folder whose name was taken again
  // meanwhile stays as it is.
  if (testing_support::UnixName(temp_).empty()) GTEST_SKIP() << "kept folders arise only under Wine";
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  const std::wstring pid = std::to_wstring(ended);
  std::wstring aside = temp_ + L"\\onefile_" + pid + L"_100001_AsideAsideA";
  MakeLeftover(aside);
  MakeLeftover(aside + L"\\onefile_" + pid + L"_100002_MovedMovedM");
  struct Kept {
    std::wstring kept, held_name;
    bool name_taken;
  };
  std::vector<Kept> kept = {
      {temp_ + L"\\onefile_" + pid + L"_100003_KeptKeptKep.kept", L"onefile_" + pid + L"_100004_TheirsTheir", false},
      {temp_ + L"\\onefile_" + pid + L"_100005_KeptKeptKep.kept", L"onefile_" + pid + L"_100006_TakenTakenT", true},
  };
  for (const Kept& k : kept) {
    MakeLeftover(k.kept);
    std::wstring theirs = k.kept + L"\\" + k.held_name;
    ASSERT_TRUE(CreateDirectoryW(theirs.c_str(), nullptr));
    WriteWholeFile(theirs + L"\\precious.txt", "another user's");
    ASSERT_TRUE(testing_support::UnixChown(theirs + L"\\precious.txt", 4321, 4321));
    ASSERT_TRUE(testing_support::UnixChown(theirs, 4321, 4321));
    if (k.name_taken) {
      ASSERT_TRUE(CreateDirectoryW((temp_ + L"\\" + k.held_name).c_str(), nullptr));
      ASSERT_TRUE(testing_support::UnixChown(temp_ + L"\\" + k.held_name, 4321, 4321));
    }
  }
  ASSERT_TRUE(testing_support::UnixChmod(kept[0].kept, 0700));
  ASSERT_TRUE(testing_support::UnixChmod(kept[1].kept, 0700));

  sweep_leftover_directories();

  EXPECT_FALSE(PathExists(aside)) << "the aside folder stayed: " << Narrow(ListDirectory(aside));
  EXPECT_FALSE(PathExists(kept[0].kept)) << "the kept folder stayed: " << Narrow(ListDirectory(kept[0].kept));
  EXPECT_EQ(ReadWholeFile(temp_ + L"\\" + kept[0].held_name + L"\\precious.txt"), "another user's");
  EXPECT_EQ(ReadWholeFile(kept[1].kept + L"\\" + kept[1].held_name + L"\\precious.txt"), "another user's");
  EXPECT_EQ(ListDirectory(temp_ + L"\\" + kept[1].held_name), L"");
}

TEST_F(SweepTest, WhereTheMoveAsideMakesNoKeptFolderOneFoundIsLeftAsItIs) {
  // The Windows table's move aside never leaves a ".kept" folder, so it has no way back
  // for one: one found is nobody's leftover it can tell, and stays whole.
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  std::wstring kept = temp_ + L"\\onefile_" + std::to_wstring(ended) + L"_100007_KeptKeptKep.kept";
  MakeLeftover(kept);
  use_platform(&windows_platform);
  sweep_leftover_directories();
  use_platform(nullptr);
  EXPECT_EQ(ListDirectory(kept), L"probe.dll,sub");
  EXPECT_EQ(ReadWholeFile(kept + L"\\sub\\data.txt"), "data");
}

TEST_F(SweepTest, ALauncherSweepsAtItsStartUnlessPackedWithNoSweep) {
  // The same probe packed twice by onefile-pack, with and without --no-sweep; each runs
  // with this temporary folder, in which an ended run's folder stands.
  struct Row {
    const wchar_t* launcher;
    bool swept;
  };
  static const Row kRows[] = {
      {L"no_sweep_app", false},
      {L"sweep_app", true},
  };
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  std::wstring dead = temp_ + L"\\" + LeftoverName(ended);
  for (const Row& row : kRows) {
    SCOPED_TRACE(Narrow(row.launcher));
    if (!PathExists(dead)) MakeLeftover(dead);
    std::wstring path = LauncherPath(row.launcher);
    RunResult result = RunProgram(path, L"\"" + path + L"\" exit 5", LauncherRunOptions(temp_));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 5u);
    EXPECT_EQ(PathExists(dead), !row.swept);
    // The run's own folder is gone either way.
    EXPECT_EQ(ListDirectory(temp_), row.swept ? L"" : LeftoverName(ended));
  }
}

}  // namespace

namespace {

TEST(SweepFullDisk, AKilledRunsLeftoverThatFillsTheDiskGivesWayToTheNextStart) {
  // A 1 MiB tmpfs (the small_disk fixture) is the temporary folder; a killed run's
  // folder takes all of it but a few KiB, less than the probe needs. The next start's
  // sweep, begun with its own folder, frees the space while it unpacks.
  std::wstring disk = testing_support::BesideExecutable(L"small_disk");
  if (!PathExists(disk + L"\\mounted")) {
    std::string reason = ReadWholeFile(disk + L".refused");
    GTEST_SKIP() << "the small disk is not mounted: "
                 << (reason.empty() ? "run this test through ctest, which mounts it" : reason);
  }
  DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u);
  std::wstring leftover = disk + L"\\" + LeftoverName(ended);
  DWORD error = 0;
  PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
  ASSERT_NE(descriptor, nullptr);
  SECURITY_ATTRIBUTES owner_only = {sizeof owner_only, descriptor, FALSE};
  ASSERT_TRUE(CreateDirectoryW(leftover.c_str(), &owner_only));
  LocalFree(descriptor);
  ULARGE_INTEGER free_bytes = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(disk.c_str(), &free_bytes, nullptr, nullptr));
  ASSERT_GT(free_bytes.QuadPart, 64u * 1024);
  WriteWholeFile(leftover + L"\\big.bin", std::string(static_cast<size_t>(free_bytes.QuadPart - 16 * 1024), 'x'));

  RunResult result = testing_support::RunLauncher(LauncherPath(L"run_app"), disk,
                                                  testing_support::WithArguments(L"read-file held.txt exit 5"));

  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
  EXPECT_EQ(result.out, "file=held open by a process that outlives the child\n");
  EXPECT_EQ(ListDirectory(disk), L"mounted") << "left on the small disk";
  testing_support::RemoveTree(leftover);
}

}  // namespace
