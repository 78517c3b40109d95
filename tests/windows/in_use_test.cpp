// A run's folder stays while any process of the run lives: a parent killed while its
// child runs (Task Manager, taskkill /f) leaves the folder to the child, and another
// start's sweep takes it only once the child has ended too.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::LauncherPath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::RunLauncher;
using testing_support::RunResult;
using testing_support::ScratchDirectory;
using testing_support::WithArguments;

// The id of a running process that parent started; 0 when there is none.
DWORD ChildOf(DWORD parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  DWORD child = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && child == 0; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) child = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return child;
}

TEST(InUse, AParentKilledWhileItsChildRunsLeavesTheFolderToTheChild) {
  std::wstring temp = ScratchDirectory();
  std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  std::wstring ready = L"onefile_in_use_ready_" + suffix;
  std::wstring go = L"onefile_in_use_go_" + suffix;
  HANDLE ready_event = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  HANDLE go_event = CreateEventW(nullptr, TRUE, FALSE, go.c_str());
  // The child reports that it runs, waits until released, then ends with 9.
  HANDLE parent = testing_support::StartLauncher(LauncherPath(L"run_app"), temp,
                                                 L"set-event " + ready + L" wait-event " + go + L" exit 9");
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready_event, 30000), WAIT_OBJECT_0) << "the child never ran";
  DWORD child_id = ChildOf(GetProcessId(parent));
  ASSERT_NE(child_id, 0u);
  HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child_id);
  ASSERT_NE(child, nullptr);
  std::wstring folder = temp + L"\\" + ListDirectory(temp);
  ASSERT_EQ(ListDirectory(folder), L"held.txt,probe.dll,probe_helper.dll");

  ASSERT_TRUE(TerminateProcess(parent, 1));
  ASSERT_EQ(WaitForSingleObject(parent, 30000), WAIT_OBJECT_0);
  // Another start, with the same temporary folder, sweeps it.
  RunResult other = RunLauncher(LauncherPath(L"run_app"), temp, WithArguments(L"read-file held.txt exit 5"));
  EXPECT_EQ(other.exit_code, 5u) << other.out << other.err;

  EXPECT_EQ(ListDirectory(folder), L"held.txt,probe.dll,probe_helper.dll") << "the running child's folder was swept";
  SetEvent(go_event);
  ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(code, 9u);

  // Now that no process of that run lives, the next start takes the folder.
  RunResult last = RunLauncher(LauncherPath(L"run_app"), temp, WithArguments(L"exit 6"));
  EXPECT_EQ(last.exit_code, 6u);
  EXPECT_EQ(ListDirectory(temp), L"") << Narrow(ListDirectory(temp));
  CloseHandle(child);
  CloseHandle(parent);
  CloseHandle(ready_event);
  CloseHandle(go_event);
}

}  // namespace
