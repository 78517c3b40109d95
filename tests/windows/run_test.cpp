// Whole runs from the Windows side: arguments and environment as run_code sees them,
// exit codes passed on, the target directory removed, parent markers that must not
// count, main entries that cannot serve, and launchers stored in unusual places.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "argument_cases.h"
#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::EnvChange;
using testing_support::Field;
using testing_support::LauncherPath;
using testing_support::LauncherRunOptions;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// Runs a launcher with its temporary folder at temp and no inherited parent marker. The
// first token of the command line is typed_argv0, by default the quoted full path.
RunResult RunWith(const std::wstring& path, const std::wstring& temp, const std::wstring& arguments,
                  std::vector<EnvChange> environment = {}, const std::wstring& typed_argv0 = L"",
                  const std::wstring& current_directory = L"") {
  testing_support::LauncherRun run = testing_support::WithArguments(arguments);
  run.environment = std::move(environment);
  run.typed_argv0 = typed_argv0;
  run.current_directory = current_directory;
  run.timeout_ms = 60000;
  return testing_support::RunLauncher(path, temp, run);
}

std::wstring RunApp() { return LauncherPath(L"run_app"); }

std::string Decimal(unsigned long long value) { return std::to_string(value); }

// A launcher copied to a new place (the copy is a file of its own).
std::wstring CopyLauncher(const std::wstring& destination) {
  EXPECT_TRUE(CopyFileW(RunApp().c_str(), destination.c_str(), FALSE)) << Narrow(destination) << ": " << GetLastError();
  return destination;
}

TEST(RunArguments, ReachRunCodeAsTheLauncherGotThem) {
  // The launcher splits, re-quotes, and the child's runtime splits again: what arrives
  // must be the arguments that the raw text means.
  const std::wstring path = RunApp();
  for (const testing_support::ArgumentCase& row : testing_support::ArgumentCases()) {
    SCOPED_TRACE(row.label);
    std::wstring temp = ScratchDirectory();
    RunResult result = RunWith(path, temp, std::wstring(L"print-args ") + row.raw);
    ASSERT_FALSE(result.timed_out);
    std::string expected = "argc=" + std::to_string(row.arguments.size() + 2) + "\nargv[0]=" + Narrow(path) +
                           "\nargv[1]=print-args\n";
    for (size_t i = 0; i < row.arguments.size(); ++i) {
      expected += "argv[" + std::to_string(i + 2) + "]=" + Narrow(row.arguments[i]) + "\n";
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(RunArguments, FirstIsTheFullPathTheTypedNameGoesToTheEnvironment) {
  // Typed as a relative name with a space, from the folder above it.
  std::wstring scratch = ScratchDirectory();
  std::wstring folder = scratch + L"\\dir with space";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::wstring path = CopyLauncher(folder + L"\\run app.exe");
  std::wstring temp = scratch + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  RunResult result =
      RunWith(path, temp, L"print-args print-env", {}, L"\"dir with space\\run app.exe\"", scratch);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(Field(result.out, "argv[0]"), Narrow(path));
  EXPECT_EQ(Field(result.out, "argc"), "3");
  EXPECT_EQ(Field(result.out, "ZORVEL_ORIGINAL_ARGV0"), "dir with space\\run app.exe");
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_DIRECTORY"), Narrow(folder));
  EXPECT_EQ(result.exit_code, 0u);
}

TEST(RunEnvironment, ChildSeesTheParentsValuesNotTheInheritedOnes) {
  // Cached values and a marker inherited from elsewhere: the parent drops them all.
  std::wstring temp = ScratchDirectory();
  RunResult result = RunWith(RunApp(), temp, L"print-main print-env",
                                 {{L"ZORVEL_ONEFILE_PARENT", L"not a process"},
                                  {L"ZORVEL_ONEFILE_START", L"1"},
                                  {L"ZORVEL_ONEFILE_TIME_US", L"999999"},
                                  {L"ZORVEL_ONEFILE_RANDOM", L"inheritedAA"}});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0u);
  const std::string pid = Decimal(result.process_id);
  const std::string time_us = Field(result.out, "ZORVEL_ONEFILE_TIME_US");
  const std::string random = Field(result.out, "ZORVEL_ONEFILE_RANDOM");
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_PARENT"), pid);
  // The target directory's spec has no {TIME}, so nothing sets it again.
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_START"), "<absent>");
  ASSERT_EQ(time_us.size(), 6u) << time_us;
  EXPECT_EQ(time_us.find_first_not_of("0123456789"), std::string::npos) << time_us;
  ASSERT_EQ(random.size(), 11u) << random;
  EXPECT_NE(random, "inheritedAA");
  EXPECT_EQ(Field(result.out, "main"), Narrow(temp) + "\\onefile_" + pid + "_" + time_us + "_" + random + "\\probe.dll");
  std::wstring launchers = RunApp().substr(0, RunApp().find_last_of(L'\\'));
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_DIRECTORY"), Narrow(launchers));
  EXPECT_EQ(Field(result.out, "ZORVEL_ORIGINAL_ARGV0"), Narrow(RunApp()));
  EXPECT_EQ(ListDirectory(temp), L"");
}

TEST(RunExitCode, ParentEndsWithRunCodesResult) {
  struct Row {
    const wchar_t* arguments;
    DWORD code;
  };
  static const Row kRows[] = {
      {L"exit 0", 0},
      {L"exit 1", 1},
      {L"exit 255", 255},
      // Above 8 bits: the Linux side would see 0, only the Windows side sees it whole.
      {L"exit 256", 256},
      {L"exit 0x7FFFFFFF", 0x7FFFFFFF},
      {L"exit 0x80000000", 0x80000000},
      {L"exit 0xC0000005", 0xC0000005},
      // A real access violation in run_code ends the child with its status.
      {L"crash", 0xC0000005},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(Narrow(row.arguments));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunWith(RunApp(), temp, row.arguments);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, row.code) << result.err;
    // (Wine's crash report of the child lands on standard output.)
    if (row.code != 0xC0000005 || row.arguments[0] == L'e') {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(ListDirectory(temp), L"") << "the target directory outlived the run";
  }
}

TEST(RunCleanup, FileHeldOpenAfterTheChildMakesTheCleanupGiveUpSilently) {
  std::wstring temp = ScratchDirectory();
  std::wstring release_name = L"onefile_run_release_" + std::to_wstring(GetCurrentProcessId());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
  std::wstring waiter = testing_support::FixturePath(L"run_waiter.exe");
  ULONGLONG start = GetTickCount64();
  RunResult result = RunWith(RunApp(), temp, L"hold-file \"" + waiter + L"\" held.txt " + release_name + L" exit 9");
  ULONGLONG elapsed = GetTickCount64() - start;
  SetEvent(release);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 9u);
  // The directory stays with the held file in it.
  std::wstring left = ListDirectory(temp);
  EXPECT_EQ(left.rfind(L"onefile_", 0), 0u) << Narrow(left);
  EXPECT_TRUE(testing_support::PathExists(temp + L"\\" + left + L"\\held.txt"));
  std::printf("run with a held file took %llu ms (clean-up retries about 2000 ms)\n", elapsed);
  // The holder ends once released; then the folder can go.
  for (int attempt = 0; attempt < 100 && !testing_support::RemoveTree(temp + L"\\" + left); ++attempt) Sleep(100);
  CloseHandle(release);
}

// An instance of a launcher that waits inside run_code until the test lets it go.
class WaitingLauncher {
 public:
  WaitingLauncher(const std::wstring& path, const std::wstring& temp) {
    static int counter = 0;
    std::wstring name = L"onefile_run_wait_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    release_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", nullptr);
    std::wstring line = L"\"" + path + L"\" wait-event " + name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                       &startup, &process)) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
      pid_ = process.dwProcessId;
    }
  }
  ~WaitingLauncher() {
    SetEvent(release_);
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    CloseHandle(release_);
  }
  DWORD pid() const { return pid_; }

 private:
  HANDLE release_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

TEST(RunParentMarker, MarkersThatNameNoParentGiveParentMode) {
  std::wstring scratch = ScratchDirectory();
  std::wstring copy_folder = scratch + L"\\copy";
  ASSERT_TRUE(CreateDirectoryW(copy_folder.c_str(), nullptr));
  std::wstring copy = CopyLauncher(copy_folder + L"\\run_app.exe");
  std::wstring other_temp = scratch + L"\\others";
  ASSERT_TRUE(CreateDirectoryW(other_temp.c_str(), nullptr));
  WaitingLauncher same(RunApp(), other_temp);
  WaitingLauncher copied(copy, other_temp);
  ASSERT_NE(same.pid(), 0u);
  ASSERT_NE(copied.pid(), 0u);
  const std::wstring pid = std::to_wstring(same.pid());
  wchar_t hex[32];
  swprintf(hex, 32, L"0x%lx", same.pid());

  struct Row {
    const char* label;
    std::wstring marker;
  };
  const Row rows[] = {
      // Each would name a live instance of this launcher if the rest were ignored.
      {"trailing space", pid + L" "},
      {"trailing letter", pid + L"a"},
      {"hexadecimal", hex},
      {"2^32 plus the id", std::to_wstring(4294967296ULL + same.pid())},
      // Live, but not this file.
      {"another executable (the test)", std::to_wstring(GetCurrentProcessId())},
      {"a copy of this launcher at another path", std::to_wstring(copied.pid())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.label) + ": '" + Narrow(row.marker) + "'");
    std::wstring temp = scratch + L"\\" + std::to_wstring(&row - rows);
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    RunResult result = RunWith(RunApp(), temp, L"print-main print-env exit 3", {{L"ZORVEL_ONEFILE_PARENT", row.marker}});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 3u);
    // Parent mode: its own id in the marker, its own fresh directory under its own temp.
    EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_PARENT"), Decimal(result.process_id));
    EXPECT_EQ(Field(result.out, "main").rfind(Narrow(temp) + "\\onefile_" + Decimal(result.process_id) + "_", 0), 0u)
        << result.out;
    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(RunMainEntry, EntryThatIsNoLibraryEndsWithTheLoadError) {
  std::wstring temp = ScratchDirectory();
  RunResult result = RunWith(LauncherPath(L"main_not_dll"), temp, L"");
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "");
  const std::string head = "Error, load DLL. ([Error ";
  ASSERT_EQ(result.err.rfind(head, 0), 0u) << result.err;
  size_t close = result.err.find("] ", head.size());
  ASSERT_NE(close, std::string::npos) << result.err;
  unsigned long code = std::stoul(result.err.substr(head.size(), close - head.size()));
  EXPECT_NE(code, 0u);
  // The rest is the system's own text for that code, without its line end.
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string system_text = length > 0 ? std::string(text, length) : std::string();
  LocalFree(text);
  while (!system_text.empty() && (system_text.back() == '\r' || system_text.back() == '\n')) system_text.pop_back();
  EXPECT_EQ(result.err, head + std::to_string(code) + "] " + system_text + ")\n");
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(ListDirectory(temp), L"") << "the parent deletes the directory after the child's error";
}

TEST(RunMainEntry, LibraryWithoutRunCodeEndsWithTheEntryPointError) {
  std::wstring temp = ScratchDirectory();
  RunResult result = RunWith(LauncherPath(L"main_no_run_code"), temp, L"");
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "Error, DLL entry point not found.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(ListDirectory(temp), L"") << "the parent deletes the directory after the child's error";
}

TEST(RunPlaces, LauncherUnderAnImagePathLongerThan2048Units) {
  // The child must still know its parent; if it did not, it would unpack again and start
  // a child of its own, without end.
  // API oddity: Wine 8's CreateProcessW runs the image path through GetLongPathNameW,
  // whose fixed 1024-unit buffer overflows for such a path: the starting process (this
  // test, and the launcher's own start of its child) dies with a page fault.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine cannot start a program stored under an image path this long";
  }
  std::wstring scratch = ScratchDirectory();
  std::wstring folder = scratch;
  int level = 0;
  while (folder.size() < 2100) {
    folder += L"\\" + std::wstring(200, static_cast<wchar_t>(L'a' + level++));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  }
  std::wstring path = CopyLauncher(folder + L"\\run_app.exe");
  ASSERT_GT(path.size(), 2048u);
  std::wstring temp = scratch + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  RunResult result = RunWith(path, temp, L"print-args print-env exit 7");
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 7u);
  EXPECT_EQ(Field(result.out, "argv[0]"), Narrow(path));
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_PARENT"), Decimal(result.process_id));
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_DIRECTORY"), Narrow(folder));
  EXPECT_EQ(result.out.find("argc="), result.out.rfind("argc=")) << "run_code ran more than once";
  EXPECT_EQ(ListDirectory(temp), L"");
}

TEST(RunPlaces, LauncherInTheRootOfADrive) {
  std::wstring path = CopyLauncher(L"C:\\onefile_run_root_" + std::to_wstring(GetCurrentProcessId()) + L".exe");
  std::wstring temp = ScratchDirectory();
  RunResult result = RunWith(path, temp, L"print-env");
  DeleteFileW(path.c_str());
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_DIRECTORY"), "C:");
}

}  // namespace
