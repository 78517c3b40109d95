// in-process
// The console control handler, called on a thread of its own as the system would call
// it: it gives a running child five seconds, ends one that overstays with code 0,
// deletes the target directory and always lets the next handler run.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "fixture_paths.h"
#include "system_call_hook.h"
#include "launcher_state.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/deletion/cleanup_gate.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "process_runner.h"

namespace {

using testing_support::FixturePath;
using testing_support::HookSystemCall;
using testing_support::PathExists;

// The handler's own waits, seen through the import table: which timeout it asked for,
// and a signal once it is inside the wait, so the test can let the child end while the
// handler is known to be waiting.
std::atomic<DWORD> handler_thread{0};
std::atomic<DWORD> handler_wait_timeout{0};
std::atomic<int> handler_waits{0};
std::atomic<int> handler_terminations{0};
HANDLE handler_waiting = nullptr;
decltype(&WaitForSingleObject) real_wait = nullptr;
decltype(&TerminateProcess) real_terminate = nullptr;

DWORD WINAPI CountingWait(HANDLE handle, DWORD timeout) {
  if (GetCurrentThreadId() == handler_thread.load()) {
    handler_wait_timeout = timeout;
    ++handler_waits;
    SetEvent(handler_waiting);
  }
  return real_wait(handle, timeout);
}

BOOL WINAPI CountingTerminate(HANDLE process, UINT code) {
  if (GetCurrentThreadId() == handler_thread.load()) ++handler_terminations;
  return real_terminate(process, code);
}

class ConsoleHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handler_waiting = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    real_wait = reinterpret_cast<decltype(&WaitForSingleObject)>(
        HookSystemCall("WaitForSingleObject", reinterpret_cast<void*>(&CountingWait)));
    real_terminate = reinterpret_cast<decltype(&TerminateProcess)>(
        HookSystemCall("TerminateProcess", reinterpret_cast<void*>(&CountingTerminate)));
    ASSERT_NE(real_wait, nullptr);
    ASSERT_NE(real_terminate, nullptr);
  }
  static void TearDownTestSuite() {
    HookSystemCall("WaitForSingleObject", reinterpret_cast<void*>(real_wait));
    HookSystemCall("TerminateProcess", reinterpret_cast<void*>(real_terminate));
  }

  // A target directory with a file and a subfolder, unpacking begun, and a child that
  // ends with code 42 once named_release_ is set.
  void Prepare(const std::string& label) {
    std::wstring scratch = testing_support::ScratchDirectory();
    target_ = scratch + L"\\onefile_" + std::wstring(label.begin(), label.end());
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr));
    WriteSmallFile(target_ + L"\\probe.dll");
    WriteSmallFile(target_ + L"\\sub\\data.txt");
    testing_support::CurrentRun().reader.started = true;
    testing_support::MarkFolderMade(target_);

    std::wstring name = L"onefile_handler_release_" + std::to_wstring(GetCurrentProcessId());
    named_release_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    child_ = testing_support::StartWaiter(name + L" 42");
    ASSERT_NE(child_, nullptr);
    AcquireSRWLockExclusive(&testing_support::CurrentRun().child.lock);
    testing_support::CurrentRun().child.process = child_;
    ReleaseSRWLockExclusive(&testing_support::CurrentRun().child.lock);
    handler_waits = 0;
    handler_terminations = 0;
    handler_wait_timeout = 0;
    ResetEvent(handler_waiting);
  }

  // What the main flow does once the child has ended: clear, then close.
  void TearDown() override { Finish(); }
  void Finish() {
    AcquireSRWLockExclusive(&testing_support::CurrentRun().child.lock);
    testing_support::CurrentRun().child.process = nullptr;
    ReleaseSRWLockExclusive(&testing_support::CurrentRun().child.lock);
    if (named_release_ != nullptr) {
      SetEvent(named_release_);
      CloseHandle(named_release_);
      named_release_ = nullptr;
    }
    if (child_ != nullptr) {
      if (WaitForSingleObject(child_, 30000) != WAIT_OBJECT_0) TerminateProcess(child_, 1);
      CloseHandle(child_);
      child_ = nullptr;
    }
    testing_support::RemoveTree(target_);
  }

  // Runs the handler on a thread of its own; once it is inside its wait for the child,
  // on_wait runs on the test's thread.
  template <typename OnWait>
  BOOL CallHandler(DWORD event, OnWait on_wait) {
    std::atomic<BOOL> result{TRUE};
    std::atomic<bool> started{false};
    std::thread thread([&] {
      handler_thread = GetCurrentThreadId();
      started = true;
      result = console_control_handler(event);
      handler_thread = 0;
    });
    HANDLE events[1] = {handler_waiting};
    if (WaitForMultipleObjects(1, events, FALSE, 20000) == WAIT_OBJECT_0) on_wait();
    thread.join();
    return result.load();
  }

  DWORD ChildExitCode() {
    EXPECT_EQ(WaitForSingleObject(child_, 30000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(child_, &code);
    return code;
  }

  static void WriteSmallFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "content", 7, &written, nullptr);
    CloseHandle(file);
  }

  std::wstring target_;
  HANDLE named_release_ = nullptr;
  HANDLE child_ = nullptr;
};

// The five events that end the run: Ctrl+C, Ctrl+Break, close, logoff, shutdown.
struct EventRow {
  const char* label;
  DWORD code;
};
static const EventRow kEndingEvents[] = {
    {"CTRL_C_EVENT", 0}, {"CTRL_BREAK_EVENT", 1}, {"CTRL_CLOSE_EVENT", 2},
    {"CTRL_LOGOFF_EVENT", 5}, {"CTRL_SHUTDOWN_EVENT", 6},
};

TEST_F(ConsoleHandlerTest, EndingEventWaitsForAChildThatEndsAndDeletesTheDirectory) {
  for (const EventRow& row : kEndingEvents) {
    SCOPED_TRACE(row.label);
    Prepare(row.label);
    BOOL result = CallHandler(row.code, [&] { SetEvent(named_release_); });
    // A child that ended on its own after Ctrl+C or Ctrl+Break has the run's code, which
    // the main flow passes on: the process goes on. The other events end it anyway.
    bool break_event = row.code == CTRL_C_EVENT || row.code == CTRL_BREAK_EVENT;
    EXPECT_EQ(result, break_event ? TRUE : FALSE);
    EXPECT_EQ(handler_waits.load(), 1);
    EXPECT_EQ(handler_wait_timeout.load(), 5000u);
    EXPECT_EQ(handler_terminations.load(), 0);
    // Released while the handler waited: it ends with its own code.
    EXPECT_EQ(ChildExitCode(), 42u);
    EXPECT_FALSE(PathExists(target_));
    Finish();
  }
}

TEST_F(ConsoleHandlerTest, ChildThatOverstaysIsTerminatedWithCodeZero) {
  // One event is enough: all five take the same path, and each costs the full 5 s.
  Prepare("overstay");
  BOOL result = CallHandler(CTRL_CLOSE_EVENT, [] {});
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(handler_terminations.load(), 1);
  EXPECT_EQ(ChildExitCode(), 0u);
  EXPECT_FALSE(PathExists(target_));
}

TEST_F(ConsoleHandlerTest, OtherEventsTouchNeitherChildNorDirectory) {
  // 3 and 4 are unassigned, 7 and up are no console event of the run's.
  static const EventRow kOtherEvents[] = {
      {"code 3", 3}, {"code 4", 4}, {"code 7", 7}, {"code 0xFFFFFFFF", 0xFFFFFFFF},
  };
  Prepare("other");
  for (const EventRow& row : kOtherEvents) {
    SCOPED_TRACE(row.label);
    std::atomic<BOOL> result{TRUE};
    std::thread thread([&] { result = console_control_handler(row.code); });
    thread.join();
    EXPECT_EQ(result.load(), FALSE);
    EXPECT_EQ(WaitForSingleObject(child_, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child was ended";
    EXPECT_TRUE(PathExists(target_ + L"\\sub\\data.txt"));
  }
}

TEST_F(ConsoleHandlerTest, EventBeforeUnpackingDeletesNothing) {
  Prepare("early");
  testing_support::CurrentRun().reader.started = false;
  BOOL result = CallHandler(CTRL_C_EVENT, [&] { SetEvent(named_release_); });
  // The child ended on its own: its code is the run's.
  EXPECT_EQ(result, TRUE);
  EXPECT_EQ(ChildExitCode(), 42u);
  EXPECT_TRUE(PathExists(target_ + L"\\probe.dll"));
  testing_support::CurrentRun().reader.started = true;
  testing_support::MarkFolderMade(target_);
}

// A folder that stood at the target path before this process could make it (planted,
// or left by someone else) is not ours: an event then deletes nothing, even though
// extraction has started.
TEST_F(ConsoleHandlerTest, EventBeforeTheTargetDirectoryIsOursDeletesNothing) {
  Prepare("planted");
  // The run found the folder there: it made none.
  testing_support::CurrentRun().made.made = false;
  testing_support::CurrentRun().made.path[0] = L'\0';
  BOOL result = CallHandler(CTRL_CLOSE_EVENT, [&] { SetEvent(named_release_); });
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(ChildExitCode(), 42u);
  EXPECT_TRUE(PathExists(target_ + L"\\probe.dll"));
  EXPECT_TRUE(PathExists(target_ + L"\\sub\\data.txt"));
  testing_support::MarkFolderMade(target_);
}

}  // namespace
