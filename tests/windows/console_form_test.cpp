// The console form on a real console: a console event sent while the application runs
// reaches the launcher, whose handler gives the application its grace, ends it and
// removes the folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::Field;
using testing_support::FixturePath;
using testing_support::LauncherPath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

TEST(ConsoleForm, EventWhileTheApplicationRunsEndsItAfterItsGraceAndRemovesTheFolder) {
  std::wstring temp = ScratchDirectory();
  std::wstring ready_name = L"onefile_console_form_ready_" + std::to_wstring(GetCurrentProcessId());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  ASSERT_NE(ready, nullptr);
  // The application keeps running through the event, so only the launcher can end it;
  // its own sleep is far beyond the grace.
  std::wstring launcher = LauncherPath(L"console_app");
  std::wstring driver = FixturePath(L"console_driver.exe");
  // The launcher's command line is one argument of the driver's: the quotes around the
  // launcher's path are escaped inside it.
  std::wstring line = L"\"" + driver + L"\" " + ready_name + L" \"\\\"" + launcher +
                      L"\\\" print-main ignore-console-events set-event " + ready_name + L" sleep 60000 exit 9\"";
  RunOptions options = testing_support::LauncherRunOptions(temp, 120000);
  // A console of the test's own, in a process group of its own.
  options.creation_flags = CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP;
  RunResult result = RunProgram(driver, line, options);
  CloseHandle(ready);
  ASSERT_FALSE(result.timed_out);
  ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
  const std::string event = Field(result.out, "event");
  RecordProperty("event", event);
  EXPECT_TRUE(event == "break" || event == "ctrl-c") << result.out;

  // The application was running in the launcher's folder when the event came.
  std::string main = Field(result.out, "main");
  ASSERT_EQ(main.rfind(Narrow(temp) + "\\onefile_", 0), 0u) << result.out;
  // It outlived the event by the grace and no longer: the launcher ended it.
  unsigned long long after = std::stoull(Field(result.out, "after_event_ms"));
  EXPECT_GE(after, 4500u) << result.out;
  EXPECT_LT(after, 60000u) << result.out;
  // The folder is gone.
  EXPECT_EQ(ListDirectory(temp), L"");
  // Windows ends a process on a console event with STATUS_CONTROL_C_EXIT; the launcher's
  // main flow, which sees the ended application's code 0, may return first. Wine's
  // default handling ends with 0 (measured).
  std::string code = Field(result.out, "launcher_exit");
  EXPECT_TRUE(code == "0xc000013a" || code == "0x00000000") << result.out;
}

TEST(ConsoleForm, AProgramThatHandlesTheEventAndEndsPassesItsOwnCodeOn) {
  // A program main entry that handles Ctrl+C and Ctrl+Break by ending with 130, as a
  // shell or a Node.js program does: the launcher passes 130 on, at once, and the folder
  // is gone; the system's default handling of the event must not end it with its own
  // code first.
  std::wstring temp = ScratchDirectory();
  std::wstring ready_name = L"onefile_console_program_ready_" + std::to_wstring(GetCurrentProcessId());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  ASSERT_NE(ready, nullptr);
  std::wstring launcher = LauncherPath(L"program_console");
  std::wstring driver = FixturePath(L"console_driver.exe");
  std::wstring line = L"\"" + driver + L"\" " + ready_name + L" \"\\\"" + launcher +
                      L"\\\" exit-on-break 130 set-event " + ready_name + L" sleep 60000 exit 9\"";
  RunOptions options = testing_support::LauncherRunOptions(temp, 120000);
  options.creation_flags = CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP;
  RunResult result = RunProgram(driver, line, options);
  CloseHandle(ready);
  ASSERT_FALSE(result.timed_out);
  ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
  EXPECT_EQ(Field(result.out, "launcher_exit"), "0x00000082") << result.out;
  EXPECT_LT(std::stoull(Field(result.out, "after_event_ms")), 4500u) << result.out;
  EXPECT_EQ(ListDirectory(temp), L"");
}

}  // namespace
