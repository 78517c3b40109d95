// in-process
// The hidden window's answers to the session's end, called as the system would call
// its window procedure: the query is answered at once, the end runs the console's
// logoff clean-up, and a session end that meets a clean-up already begun (or one that
// comes after it) deletes nothing of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/system_calls.h"
#include "fixture_paths.h"
#include "launcher_state.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/session_end.h"
#include "payload/reader.h"
#include "process_runner.h"
#include "target/deletion/cleanup_gate.h"
#include "target/run_folder/owner.h"
#include "target/deletion/sweep.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "target/platform.h"

namespace {

using testing_support::FixturePath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

using ShellOperationFunction = int(WINAPI*)(LPSHFILEOPSTRUCTW);
ShellOperationFunction real_shell_operation = nullptr;

// Shell deletions per thread, and a hook that lets the session end come while the main
// flow is inside its first deletion.
std::atomic<DWORD> session_thread{0};
std::atomic<int> shell_calls_by_session{0};
std::atomic<int> shell_calls_by_others{0};
std::atomic<bool> session_end_during_first_deletion{false};
std::thread session;
std::atomic<LRESULT> session_result{-1};
HANDLE session_started = nullptr;

void RunSessionEnd() {
  session_thread = GetCurrentThreadId();
  SetEvent(session_started);
  session_result = session_window_procedure(nullptr, WM_ENDSESSION, TRUE, 0);
  session_thread = 0;
}

int WINAPI CountingShellOperation(LPSHFILEOPSTRUCTW request) {
  if (GetCurrentThreadId() == session_thread.load()) {
    ++shell_calls_by_session;
  } else {
    ++shell_calls_by_others;
    if (session_end_during_first_deletion.exchange(false)) {
      session = std::thread(RunSessionEnd);
      WaitForSingleObject(session_started, 30000);
    }
  }
  return real_shell_operation(request);
}

class SessionEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_shell_operation = reinterpret_cast<ShellOperationFunction>(
        override_system_call("SHFileOperationW", reinterpret_cast<void*>(&CountingShellOperation)));
    ASSERT_NE(real_shell_operation, nullptr);
    session_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    target_ = ScratchDirectory() + L"\\onefile_target";
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr));
    WriteWholeFile(target_ + L"\\probe.dll", "main");
    WriteWholeFile(target_ + L"\\sub\\data.txt", "data");
    testing_support::CurrentRun().reader.started = true;
    // The shell's calls tell which clean-up deleted: the Windows form's deletion makes them.
    testing_support::MarkFolderMade(target_, &windows_platform);
  }
  void TearDown() override {
    override_system_call("SHFileOperationW", nullptr);
    if (session.joinable()) session.join();
    CloseHandle(session_started);
    testing_support::RemoveTree(target_);
  }
  std::wstring target_;
};

TEST_F(SessionEndTest, TheQueryIsAnsweredAtOnceAndOnlyARealEndCleansUp) {
  // A child that overstays the five seconds, as for the console's logoff event.
  std::wstring name = L"onefile_session_release_" + std::to_wstring(GetCurrentProcessId());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  HANDLE child = testing_support::StartWaiter(name + L" 42");
  ASSERT_NE(child, nullptr);
  AcquireSRWLockExclusive(&testing_support::CurrentRun().child.lock);
  testing_support::CurrentRun().child.process = child;
  testing_support::CurrentRun().child.published = true;
  ReleaseSRWLockExclusive(&testing_support::CurrentRun().child.lock);

  EXPECT_EQ(session_window_procedure(nullptr, WM_QUERYENDSESSION, 0, 0), TRUE);
  // The session goes on after all (another program refused): nothing happens.
  EXPECT_EQ(session_window_procedure(nullptr, WM_ENDSESSION, FALSE, 0), 0);
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child was ended";
  EXPECT_TRUE(PathExists(target_ + L"\\sub\\data.txt"));

  RunSessionEnd();
  EXPECT_EQ(session_result.load(), 0);
  EXPECT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(code, 0u) << "not ended as the clean-up ends a child";
  EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
  EXPECT_GE(shell_calls_by_session.load(), 1);

  AcquireSRWLockExclusive(&testing_support::CurrentRun().child.lock);
  testing_support::CurrentRun().child.process = nullptr;
  ReleaseSRWLockExclusive(&testing_support::CurrentRun().child.lock);
  SetEvent(release);
  CloseHandle(release);
  CloseHandle(child);
}

TEST_F(SessionEndTest, ASessionEndDuringTheMainFlowsCleanUpDeletesNothingItself) {
  // The child has ended and the main flow is inside its first deletion when the session
  // ends: the window waits for that clean-up instead of starting a second one, and
  // returns only once it is over (the process may be ended right after).
  session_end_during_first_deletion = true;
  cleanup_once(&testing_support::CurrentRun());
  session.join();
  EXPECT_EQ(session_result.load(), 0);
  EXPECT_EQ(shell_calls_by_session.load(), 0) << "the session end deleted again";
  EXPECT_GE(shell_calls_by_others.load(), 1);
  EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
}

TEST_F(SessionEndTest, TheMainFlowsCleanUpAfterASessionEndDeletesNothingItself) {
  // The session ended first (the child was ended by its clean-up); the main flow's wait
  // then ends and its clean-up must not delete again.
  RunSessionEnd();
  EXPECT_FALSE(PathExists(target_));
  int calls_before = shell_calls_by_others.load();
  cleanup_once(&testing_support::CurrentRun());
  EXPECT_EQ(shell_calls_by_others.load(), calls_before) << "the main flow deleted again";
  EXPECT_GE(shell_calls_by_session.load(), 1);
}

}  // namespace

namespace {

// The hidden window the session watch makes in this process; NULL when none came.
HWND WaitForSessionWindow() {
  for (int i = 0; i < 200; i++) {
    HWND window = FindWindowW(SESSION_WINDOW_CLASS, nullptr);
    DWORD process = 0;
    if (window != nullptr && GetWindowThreadProcessId(window, &process) != 0 && process == GetCurrentProcessId()) {
      return window;
    }
    Sleep(50);
  }
  return nullptr;
}

// The sweep is held inside its first check of a leftover until the messages are sent.
HANDLE sweep_entered = nullptr;
HANDLE sweep_may_go_on = nullptr;
DWORD test_thread = 0;
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
FinalPathFunction real_final_path = nullptr;

DWORD WINAPI HoldingFinalPath(HANDLE file, LPWSTR buffer, DWORD capacity, DWORD flags) {
  if (GetCurrentThreadId() != test_thread && sweep_may_go_on != nullptr) {
    SetEvent(sweep_entered);
    WaitForSingleObject(sweep_may_go_on, 30000);
  }
  return real_final_path(file, buffer, capacity, flags);
}

TEST(SessionWindow, StaysAfterWMCloseAndAnswersEveryMessageWhileASweepRuns) {
  // The sweep is busy with a leftover in the temporary folder (held there); the window
  // runs on a thread of its own and answers at once all the same. WM_CLOSE (taskkill
  // without /f) must not destroy it, or a later session end would never reach the
  // clean-up.
  std::wstring temp = ScratchDirectory() + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  HANDLE ended = testing_support::StartWaiter(L"");
  ASSERT_NE(ended, nullptr);
  WaitForSingleObject(ended, 30000);
  std::wstring leftover = temp + L"\\onefile_" + std::to_wstring(GetProcessId(ended)) + L"_123456_AbCdEfGhIj-";
  CloseHandle(ended);
  DWORD error = 0;
  PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
  ASSERT_NE(descriptor, nullptr);
  SECURITY_ATTRIBUTES owner_only = {sizeof owner_only, descriptor, FALSE};
  ASSERT_TRUE(CreateDirectoryW(leftover.c_str(), &owner_only));
  LocalFree(descriptor);
  for (int i = 0; i < 20; i++) WriteWholeFile(leftover + L"\\f" + std::to_wstring(i), "x");

  start_session_watch(&testing_support::CurrentRun());
  HWND window = WaitForSessionWindow();
  ASSERT_NE(window, nullptr) << "no session window";
  test_thread = GetCurrentThreadId();
  sweep_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  sweep_may_go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  real_final_path = reinterpret_cast<FinalPathFunction>(
      override_system_call("GetFinalPathNameByHandleW", reinterpret_cast<void*>(&HoldingFinalPath)));
  start_sweep();
  ASSERT_EQ(WaitForSingleObject(sweep_entered, 30000), WAIT_OBJECT_0) << "the sweep never looked at the leftover";
  struct Row {
    const char* label;
    UINT message;
    WPARAM wparam;
    LRESULT answer;
  };
  static const Row kRows[] = {
      {"WM_CLOSE", WM_CLOSE, 0, 0},
      {"another program's message", WM_NULL, 0, 0},
      {"the session's end is asked", WM_QUERYENDSESSION, 0, TRUE},
      // No folder of this process's own: the clean-up deletes nothing, the sweep stops.
      {"the session ends", WM_ENDSESSION, TRUE, 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    DWORD_PTR answer = 0xDEAD;
    // A window that does not answer within a second is as good as hung to the system.
    EXPECT_NE(SendMessageTimeoutW(window, row.message, row.wparam, 0, SMTO_NORMAL, 1000, &answer), 0)
        << "no answer within 1 s: " << GetLastError();
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(row.answer));
    EXPECT_TRUE(IsWindow(window)) << "the window is gone";
  }
  SetEvent(sweep_may_go_on);
  wait_for_sweep();
  override_system_call("GetFinalPathNameByHandleW", nullptr);
  // Whatever the stopped sweep left is in a folder of the run-folder form, for a later start.
  std::wstring left = ListDirectory(temp);
  unsigned long id = 0;
  EXPECT_TRUE(left.empty() || is_leftover_name(left.c_str(), &id)) << Narrow(left);
}

}  // namespace
