// The splash of a build packed with --splash, watched from outside the launcher: the
// window is there while the launcher unpacks (256 MiB), where and as large as it should
// be, and gone after the application's first window, after the application closes it
// through ZORVEL_ONEFILE_SPLASH, after a crash and after the time limit.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::Field;
using testing_support::LauncherPath;
using testing_support::RunLauncher;
using testing_support::RunResult;
using testing_support::ScratchDirectory;
using testing_support::StartLauncher;

// The tests' picture (tests/windows/launchers_splash.cmake).
constexpr LONG kWidth = 320, kHeight = 180;

// The first top-level window of class "onefile_splash" that process_id owns, or NULL.
HWND SplashOf(DWORD process_id) {
  struct Search {
    DWORD process_id;
    HWND found;
  } search = {process_id, nullptr};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        Search* search = reinterpret_cast<Search*>(parameter);
        wchar_t name[64];
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search->process_id && GetClassNameW(window, name, 64) > 0 &&
            wcscmp(name, L"onefile_splash") == 0) {
          search->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Polls every 10 ms, at most limit_ms, until done() holds; whether it came to hold.
template <typename Condition>
bool WaitUntil(DWORD limit_ms, Condition done) {
  ULONGLONG until = GetTickCount64() + limit_ms;
  while (!done()) {
    if (GetTickCount64() >= until) return false;
    Sleep(10);
  }
  return true;
}

// One run of a splash launcher, started with the probe's commands after the "started"
// event they set first: its process, the event, and the splash window as first seen.
class SplashRun {
 public:
  SplashRun(const wchar_t* launcher, const std::wstring& commands_after_start) {
    temp_ = ScratchDirectory();
    std::wstring event_name = L"onefile_splash_started_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(GetTickCount64());
    started_ = CreateEventW(nullptr, /* bManualReset */ TRUE, /* bInitialState */ FALSE, event_name.c_str());
    process_ = StartLauncher(LauncherPath(launcher), temp_, L"set-event " + event_name + L" " + commands_after_start);
  }
  ~SplashRun() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    CloseHandle(started_);
  }

  // Waits for the splash; records whether the application had started by then.
  HWND WaitForSplash() {
    DWORD id = GetProcessId(process_);
    HWND splash = nullptr;
    // The window is found from its creation on, and shown only once it is drawn: the
    // checks that follow are of the splash as the user sees it.
    WaitUntil(20000, [&] { return ((splash = SplashOf(id)) != nullptr && IsWindowVisible(splash)) || Ended(); });
    started_before_splash_ = Started();
    return splash;
  }
  bool WaitForStart() { return WaitForSingleObject(started_, 60000) == WAIT_OBJECT_0; }
  bool Started() const { return WaitForSingleObject(started_, 0) == WAIT_OBJECT_0; }
  bool Ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  bool started_before_splash() const { return started_before_splash_; }
  DWORD ExitCode() {
    WaitForSingleObject(process_, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  HANDLE process() const { return process_; }

 private:
  std::wstring temp_;
  HANDLE started_ = nullptr;
  HANDLE process_ = nullptr;
  bool started_before_splash_ = false;
};

// Where the launcher puts its splash: centred on the work area of the monitor under the
// cursor.
RECT ExpectedPlace() {
  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  LONG left = area.left + (area.right - area.left - kWidth) / 2, top = area.top + (area.bottom - area.top - kHeight) / 2;
  return {left, top, left + kWidth, top + kHeight};
}

// A visible top-level window of any process titled "probe window" (the probe's).
bool ProbeWindowShown() {
  return FindWindowW(L"Static", L"probe window") != nullptr || FindWindowW(L"STATIC", L"probe window") != nullptr;
}

struct Form {
  const char* label;
  const wchar_t* launcher;
};

TEST(Splash, ShownWhileUnpackingInPlaceAndGoneAtTheApplicationsFirstWindow) {
  const Form forms[] = {
      {"windowed, temporary mode", L"splash_app"},
      {"console, temporary mode", L"splash_console"},
      {"windowed, cached mode (the application in the launcher's process)", L"splash_cached"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.label);
    SplashRun run(form.launcher, L"sleep 500 show-window 3000");
    HWND splash = run.WaitForSplash();
    ASSERT_NE(splash, nullptr) << "no splash window";
    EXPECT_FALSE(run.started_before_splash()) << "the splash came only after the unpack";
    EXPECT_TRUE(IsWindowVisible(splash));
    RECT place = {};
    GetWindowRect(splash, &place);
    RECT expected = ExpectedPlace();
    EXPECT_EQ(place.left, expected.left);
    EXPECT_EQ(place.top, expected.top);
    EXPECT_EQ(place.right - place.left, kWidth);
    EXPECT_EQ(place.bottom - place.top, kHeight);
    LONG_PTR extended = GetWindowLongPtrW(splash, GWL_EXSTYLE);
    EXPECT_EQ(extended & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE),
              WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    EXPECT_EQ(GetWindowLongPtrW(splash, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
    ASSERT_TRUE(run.WaitForStart());
    // The application runs, without a window for half a second: the splash stays.
    EXPECT_TRUE(IsWindow(splash)) << "closed when the application started";
    ASSERT_TRUE(WaitUntil(10000, ProbeWindowShown)) << "the probe showed no window";
    EXPECT_TRUE(WaitUntil(1000, [&] { return !IsWindow(splash); })) << "still there after the application's window";
    EXPECT_FALSE(run.Ended()) << "only the application's end closed it";
    EXPECT_EQ(run.ExitCode(), 0u);
  }
}

TEST(Splash, GoneWhenTheApplicationClosesItCrashesOrTheTimeLimitPasses) {
  struct Case {
    const char* label;
    const wchar_t* launcher;
    const wchar_t* commands;  // after the "started" event; no command shows a window
    bool there_at_start;      // still there when the event is seen
    DWORD gone_within_ms;     // after that event
    ULONGLONG not_before_ms;  // after that event
    bool launcher_runs_on;    // the splash went while the application still ran
    DWORD exit_code;
  };
  const Case cases[] = {
      {"WM_CLOSE to the window ZORVEL_ONEFILE_SPLASH names", L"splash_app", L"close-splash sleep 4000", false, 1000, 0, true, 0},
      {"the application crashes", L"splash_app", L"sleep 300 crash", true, 5000, 0, false,
       static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)},
      // --splash-timeout 1
      {"the time limit passes", L"splash_short", L"sleep 4000", true, 3000, 800, true, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    SplashRun run(row.launcher, row.commands);
    HWND splash = run.WaitForSplash();
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(run.WaitForStart());
    ULONGLONG started = GetTickCount64();
    if (row.there_at_start) {
      EXPECT_TRUE(IsWindow(splash)) << "closed when the application started";
    }
    EXPECT_TRUE(WaitUntil(row.gone_within_ms, [&] { return !IsWindow(splash); }))
        << "still there " << row.gone_within_ms << " ms after the application started";
    EXPECT_GE(GetTickCount64() - started, row.not_before_ms) << "closed before its time";
    if (row.launcher_runs_on) {
      EXPECT_FALSE(run.Ended());
    }
    EXPECT_EQ(run.ExitCode(), row.exit_code);
  }
}

TEST(Splash, TheVariableNamesTheSplashOrNothing) {
  std::wstring temp = ScratchDirectory();
  testing_support::LauncherRun run = testing_support::WithArguments(L"print-splash");
  // Inherited from an outer launcher's run: a build without a splash must not pass it on.
  run.environment.push_back({L"ZORVEL_ONEFILE_SPLASH", L"12345"});
  RunResult plain = RunLauncher(LauncherPath(L"run_app"), temp, run);
  EXPECT_EQ(plain.exit_code, 0u) << plain.err;
  EXPECT_EQ(Field(plain.out, "splash"), "<absent>");
  RunResult with_splash = RunLauncher(LauncherPath(L"splash_app"), temp, run);
  EXPECT_EQ(with_splash.exit_code, 0u) << with_splash.err;
  std::string value = Field(with_splash.out, "splash");
  EXPECT_NE(value, "12345");
  EXPECT_FALSE(value.empty());
  EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
}

}  // namespace
