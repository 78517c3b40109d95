// in-process
// What the launcher does when a system call that Wine never refuses is refused: a child
// that cannot be started or resumed never runs and the run fails with the system's
// code; a process that cannot be asked about counts as alive; a deletion that cannot
// check its owner or make its aside folder deletes nothing; one that cannot remove its
// aside folder, or list a folder of what it moved there, says it is unfinished, not done.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/run_status.h"
#include "fixture_paths.h"
#include "process_runner.h"
#include "system_call_hook.h"
#include "launcher/child.h"
#include "launcher/process_start.h"
#include "launcher/program_entry.h"
#include "launcher_state.h"
#include "target/deletion/aside_delete.h"
#include "target/deletion/sweep.h"
#include "target/platform.h"
#include "target/run_folder/owner.h"

namespace {

using testing_support::HookSystemCall;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

// The code every refusal below answers with; the rows check that it is the one passed on.
DWORD refusal_code = ERROR_ACCESS_DENIED;
// For the calls that take a path: only a path ending so is refused (empty: every one).
std::wstring refused_path_end;

bool Refuses(LPCWSTR path) {
  if (refused_path_end.empty()) return true;
  std::wstring whole = path != nullptr ? path : L"";
  return whole.size() >= refused_path_end.size() &&
         whole.compare(whole.size() - refused_path_end.size(), refused_path_end.size(), refused_path_end) == 0;
}

BOOL WINAPI RefusedCreateProcess(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                 LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  SetLastError(refusal_code);
  return FALSE;
}
DWORD WINAPI RefusedResumeThread(HANDLE) {
  SetLastError(refusal_code);
  return static_cast<DWORD>(-1);
}
BOOL WINAPI RefusedExitCode(HANDLE, LPDWORD) {
  SetLastError(refusal_code);
  return FALSE;
}
HANDLE WINAPI RefusedOpenProcess(DWORD, BOOL, DWORD) {
  SetLastError(refusal_code);
  return nullptr;
}
BOOL WINAPI RefusedOpenProcessToken(HANDLE, DWORD, PHANDLE) {
  SetLastError(refusal_code);
  return FALSE;
}
BOOL WINAPI RefusedSidText(PSID, LPWSTR*) {
  SetLastError(refusal_code);
  return FALSE;
}
using CreateFileFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileFunction real_create_file = nullptr;
HANDLE WINAPI RefusedCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE model) {
  if (Refuses(path)) {
    SetLastError(refusal_code);
    return INVALID_HANDLE_VALUE;
  }
  return real_create_file(path, access, share, security, disposition, flags, model);
}
// Shows the handle of a path ending in refused_path_end as a reparse point: a link put
// at that name between its making and its opening.
using FileInformationFunction = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
FileInformationFunction real_file_information = nullptr;
BOOL WINAPI LinkAtPath(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  BOOL known = real_file_information(file, information);
  wchar_t path[MAX_PATH * 4];
  DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH * 4, 0);
  if (known && length > 0 && length < MAX_PATH * 4 && Refuses(path)) {
    information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return known;
}
using RemoveDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);
RemoveDirectoryFunction real_remove_directory = nullptr;
BOOL WINAPI RefusedRemoveDirectory(LPCWSTR path) {
  if (Refuses(path)) {
    SetLastError(refusal_code);
    return FALSE;
  }
  return real_remove_directory(path);
}

// DeleteFileW for a path ending in refused_path_end: another clean-up deletes the file
// just before this one asks.
using DeleteFileFunction = BOOL(WINAPI*)(LPCWSTR);
DeleteFileFunction real_delete_file = nullptr;
BOOL WINAPI DeletedFirstByAnother(LPCWSTR path) {
  if (!Refuses(path)) return real_delete_file(path);
  real_delete_file(path);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}
using FindFirstFunction = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
FindFirstFunction real_find_first = nullptr;
HANDLE WINAPI RefusedListing(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search,
                             LPVOID filter, DWORD flags) {
  if (Refuses(pattern)) {
    SetLastError(refusal_code);
    return INVALID_HANDLE_VALUE;
  }
  return real_find_first(pattern, level, data, search, filter, flags);
}

// Puts every row that a test replaced back, whatever the test's end.
class RefusedCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    refusal_code = ERROR_ACCESS_DENIED;
    refused_path_end.clear();
    real_create_file = reinterpret_cast<CreateFileFunction>(HookSystemCall("CreateFileW", nullptr));
    real_remove_directory = reinterpret_cast<RemoveDirectoryFunction>(HookSystemCall("RemoveDirectoryW", nullptr));
    real_delete_file = reinterpret_cast<DeleteFileFunction>(HookSystemCall("DeleteFileW", nullptr));
    real_find_first = reinterpret_cast<FindFirstFunction>(HookSystemCall("FindFirstFileExW", nullptr));
    real_file_information =
        reinterpret_cast<FileInformationFunction>(HookSystemCall("GetFileInformationByHandle", nullptr));
  }
  void TearDown() override {
    for (const char* name : {"CreateProcessW", "ResumeThread", "GetExitCodeProcess", "OpenProcess",
                             "OpenProcessToken", "ConvertSidToStringSidW", "CreateFileW", "RemoveDirectoryW",
                             "GetFileInformationByHandle", "DeleteFileW", "FindFirstFileExW"}) {
      HookSystemCall(name, nullptr);
    }
    use_platform(nullptr);
  }
};

// cmd.exe writing a file: whether the started process ran shows on disk.
std::wstring MarkerCommand(const std::wstring& marker) {
  wchar_t system_folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  return L"\"" + std::wstring(system_folder, length) + L"\\cmd.exe\" /c echo ran>\"" + marker + L"\"";
}

TEST_F(RefusedCalls, AChildThatCannotBeStartedOrResumedNeverRunsAndTheRunFailsWithTheCode) {
  struct Row {
    const char* label;
    const char* call;
    void* refusal;
    DWORD code;
  };
  const Row kRows[] = {
      {"start refused", "CreateProcessW", reinterpret_cast<void*>(&RefusedCreateProcess), ERROR_ACCESS_DENIED},
      {"start out of memory", "CreateProcessW", reinterpret_cast<void*>(&RefusedCreateProcess),
       ERROR_NOT_ENOUGH_MEMORY},
      // Started suspended, it must be ended rather than left waiting or let run.
      {"resume refused", "ResumeThread", reinterpret_cast<void*>(&RefusedResumeThread), ERROR_ACCESS_DENIED},
      {"resume out of quota", "ResumeThread", reinterpret_cast<void*>(&RefusedResumeThread), ERROR_NOT_ENOUGH_QUOTA},
  };
  const std::wstring scratch = ScratchDirectory();
  int at = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const std::wstring marker = scratch + L"\\ran" + std::to_wstring(at++) + L".txt";
    std::wstring command = MarkerCommand(marker);
    refusal_code = row.code;
    HookSystemCall(row.call, row.refusal);
    PROCESS_INFORMATION process;
    run_status status = start_suspended_process(nullptr, &command[0], &process);
    if (status.kind == RUN_STATUS_OK) status = resume_started_process(&process);
    HookSystemCall(row.call, nullptr);
    EXPECT_EQ(status.kind, RUN_STATUS_LAUNCH_FAILED);
    EXPECT_EQ(status.system_code, row.code);
    if (process.hProcess != nullptr) {
      EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0) << "the suspended process was left";
      CloseHandle(process.hProcess);
    }
    EXPECT_FALSE(PathExists(marker)) << "the process ran";
  }
}

TEST_F(RefusedCalls, AChildOrProgramMainEntryThatCannotStartFailsTheRunAndLeavesNoChildToEnd) {
  struct Row {
    const char* label;
    const char* call;
    void* refusal;
  };
  const Row kRows[] = {
      {"start refused", "CreateProcessW", reinterpret_cast<void*>(&RefusedCreateProcess)},
      {"resume refused", "ResumeThread", reinterpret_cast<void*>(&RefusedResumeThread)},
  };
  wchar_t system_folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  const std::wstring program = std::wstring(system_folder, length) + L"\\cmd.exe";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    refusal_code = ERROR_NOT_ENOUGH_QUOTA;
    {
      SCOPED_TRACE("the child of a DLL main entry");
      launcher_run& run = testing_support::FreshRun();
      bool started = true;
      HookSystemCall(row.call, row.refusal);
      run_status status = start_child(&run, &started);
      HookSystemCall(row.call, nullptr);
      EXPECT_EQ(status.kind, RUN_STATUS_LAUNCH_FAILED);
      EXPECT_EQ(status.system_code, refusal_code);
      EXPECT_FALSE(started);
      // A child that was made is ended already: a clean-up that ends it finds it over.
      if (run.child.process != nullptr) {
        EXPECT_EQ(WaitForSingleObject(run.child.process, 30000), WAIT_OBJECT_0);
      }
    }
    {
      SCOPED_TRACE("a program main entry");
      launcher_run& run = testing_support::FreshRun(RUN_MODE_PARENT, /* main_is_program */ true);
      wcscpy(run.main_entry_path, program.c_str());
      DWORD exit_code = 12345;
      HookSystemCall(row.call, row.refusal);
      run_status status = run_program_entry(&run, &exit_code);
      HookSystemCall(row.call, nullptr);
      EXPECT_EQ(status.kind, RUN_STATUS_LAUNCH_FAILED);
      EXPECT_EQ(status.system_code, refusal_code);
      EXPECT_EQ(exit_code, 12345u) << "an exit code was passed on for a program that never ran";
    }
  }
}

TEST_F(RefusedCalls, AnExitCodeThatCannotBeReadIsAFailureNeverSuccess) {
  const std::wstring marker = ScratchDirectory() + L"\\ran.txt";
  std::wstring command = MarkerCommand(marker);
  PROCESS_INFORMATION process;
  ASSERT_EQ(start_suspended_process(nullptr, &command[0], &process).kind, RUN_STATUS_OK);
  ASSERT_EQ(resume_started_process(&process).kind, RUN_STATUS_OK);
  HookSystemCall("GetExitCodeProcess", reinterpret_cast<void*>(&RefusedExitCode));
  EXPECT_EQ(wait_for_exit_code(process.hProcess), 1u);
  HookSystemCall("GetExitCodeProcess", nullptr);
  CloseHandle(process.hProcess);
  EXPECT_TRUE(PathExists(marker));
}

TEST_F(RefusedCalls, AProcessThatCannotBeOpenedHasEndedOnlyWhenNoProcessHasItsId) {
  // Another user's process, or one the system cannot open now, may still be using its
  // folder: only "no such process" counts as ended.
  struct Row {
    DWORD code;
    bool ended;
  };
  static const Row kRows[] = {
      {ERROR_INVALID_PARAMETER, true},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_NOT_ENOUGH_MEMORY, false},
      {ERROR_NOT_ENOUGH_QUOTA, false},
  };
  HookSystemCall("OpenProcess", reinterpret_cast<void*>(&RefusedOpenProcess));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.code);
    refusal_code = row.code;
    EXPECT_EQ(process_has_ended(GetCurrentProcessId()), row.ended);
  }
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

void ExpectLeftoverWhole(const std::wstring& folder) {
  EXPECT_EQ(ListDirectory(folder), L"probe.dll,sub");
  EXPECT_EQ(ReadWholeFile(folder + L"\\sub\\data.txt"), "data");
}

TEST_F(RefusedCalls, ADeletionThatCannotCheckTheOwnerOrMakeItsAsideFolderDeletesNothing) {
  // Each row refuses one call on the way to the move (or shows a link there), with the Windows table (the one
  // whose checks Wine never fails).
  struct Row {
    const char* label;
    const char* call;
    void* refusal;
    const wchar_t* path_end;  // for the calls that take a path
  };
  const Row kRows[] = {
      {"the user's token", "OpenProcessToken", reinterpret_cast<void*>(&RefusedOpenProcessToken), L""},
      {"the aside folder's descriptor", "ConvertSidToStringSidW", reinterpret_cast<void*>(&RefusedSidText), L""},
      {"opening the aside folder once made", "CreateFileW", reinterpret_cast<void*>(&RefusedCreateFile),
       L"_aside______"},
      {"a link at the aside folder's name once made", "GetFileInformationByHandle",
       reinterpret_cast<void*>(&LinkAtPath), L"_aside______"},
  };
  use_platform(&windows_platform);
  const std::wstring parent = ScratchDirectory() + L"\\shared";
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  const std::wstring folder = parent + L"\\onefile_1_123456_AbCdEfGhIj-";
  const std::wstring aside = parent + L"\\onefile_2_654321_aside______";
  MakeLeftover(folder);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    refused_path_end = row.path_end;
    HookSystemCall(row.call, row.refusal);
    EXPECT_EQ(move_aside_and_delete(folder.c_str(), aside.c_str(), nullptr), ASIDE_REFUSED);
    HookSystemCall(row.call, nullptr);
    ExpectLeftoverWhole(folder);
    // An aside folder that was made stays empty and is its own leftover, for a later
    // sweep; nothing was moved into it.
    if (PathExists(aside)) {
      EXPECT_EQ(ListDirectory(aside), L"");
      ASSERT_TRUE(RemoveDirectoryW(aside.c_str()));
    }
  }
  // Nothing but the refusal stood in the way.
  EXPECT_EQ(move_aside_and_delete(folder.c_str(), aside.c_str(), nullptr), ASIDE_DELETED);
  EXPECT_EQ(ListDirectory(parent), L"");
}

TEST_F(RefusedCalls, AnAsideFolderThatCannotBeRemovedLeavesTheDeletionUnfinished) {
  use_platform(&windows_platform);
  const std::wstring parent = ScratchDirectory() + L"\\shared";
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  const std::wstring folder = parent + L"\\onefile_1_123456_AbCdEfGhIj-";
  const std::wstring aside = parent + L"\\onefile_2_654321_aside______";
  MakeLeftover(folder);
  refused_path_end = L"_aside______";
  HookSystemCall("RemoveDirectoryW", reinterpret_cast<void*>(&RefusedRemoveDirectory));
  EXPECT_EQ(move_aside_and_delete(folder.c_str(), aside.c_str(), nullptr), ASIDE_UNFINISHED);
  HookSystemCall("RemoveDirectoryW", nullptr);
  EXPECT_FALSE(PathExists(folder));
  EXPECT_EQ(ListDirectory(aside), L"") << "what was moved aside was not deleted";
  // A later call removes what stayed.
  const std::wstring later = parent + L"\\onefile_3_111111_later______";
  EXPECT_EQ(move_aside_and_delete(aside.c_str(), later.c_str(), nullptr), ASIDE_DELETED);
  EXPECT_EQ(ListDirectory(parent), L"");
}

TEST_F(RefusedCalls, WhatWasMovedAsideGoesUnlessAFolderOfItCannotBeListed) {
  struct Row {
    const char* label;
    const char* call;
    void* refusal;
    const wchar_t* path_end;
    enum aside_result result;
  };
  const Row kRows[] = {
      {"a file another clean-up deleted first", "DeleteFileW", reinterpret_cast<void*>(&DeletedFirstByAnother),
       L"\\sub\\data.txt", ASIDE_DELETED},
      {"a folder that cannot be listed", "FindFirstFileExW", reinterpret_cast<void*>(&RefusedListing),
       L"\\sub\\*", ASIDE_UNFINISHED},
  };
  use_platform(&windows_platform);
  const std::wstring scratch = ScratchDirectory();
  int at = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const std::wstring parent = scratch + L"\\shared" + std::to_wstring(at++);
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
    const std::wstring folder = parent + L"\\onefile_1_123456_AbCdEfGhIj-";
    const std::wstring aside = parent + L"\\onefile_2_654321_aside______";
    MakeLeftover(folder);
    refusal_code = ERROR_ACCESS_DENIED;
    refused_path_end = row.path_end;
    HookSystemCall(row.call, row.refusal);
    EXPECT_EQ(move_aside_and_delete(folder.c_str(), aside.c_str(), nullptr), row.result);
    HookSystemCall(row.call, nullptr);
    EXPECT_FALSE(PathExists(folder));
    if (row.result == ASIDE_DELETED) {
      EXPECT_EQ(ListDirectory(parent), L"");
      continue;
    }
    // What could not be looked at stays aside, whole, for a later call.
    EXPECT_EQ(ReadWholeFile(aside + L"\\onefile_1_123456_AbCdEfGhIj-\\sub\\data.txt"), "data");
    const std::wstring later = parent + L"\\onefile_3_111111_later______";
    EXPECT_EQ(move_aside_and_delete(aside.c_str(), later.c_str(), nullptr), ASIDE_DELETED);
    EXPECT_EQ(ListDirectory(parent), L"");
  }
}

TEST_F(RefusedCalls, ASweepThatCannotTellWhoseFoldersAreDeletesNone) {
  const std::wstring root = ScratchDirectory();
  const std::wstring temp = root + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  std::vector<std::wstring> saved;
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    static wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    saved.push_back(length > 0 ? std::wstring(value, length) : std::wstring());
    SetEnvironmentVariableW(name, temp.c_str());
  }
  // An ended run's folder: what a sweep that knows its owner deletes.
  HANDLE waiter = testing_support::StartWaiter(L"");
  ASSERT_NE(waiter, nullptr);
  WaitForSingleObject(waiter, 30000);
  const DWORD ended = GetProcessId(waiter);
  CloseHandle(waiter);
  const std::wstring leftover = temp + L"\\onefile_" + std::to_wstring(ended) + L"_123456_AbCdEfGhIj-";
  MakeLeftover(leftover);
  use_platform(&windows_platform);
  HookSystemCall("OpenProcessToken", reinterpret_cast<void*>(&RefusedOpenProcessToken));
  sweep_leftover_directories();
  HookSystemCall("OpenProcessToken", nullptr);
  ExpectLeftoverWhole(leftover);
  sweep_leftover_directories();
  EXPECT_FALSE(PathExists(leftover)) << "the sweep, once it knows the user, takes the folder";
  SetEnvironmentVariableW(L"TMP", saved[0].empty() ? nullptr : saved[0].c_str());
  SetEnvironmentVariableW(L"TEMP", saved[1].empty() ? nullptr : saved[1].c_str());
}

}  // namespace
