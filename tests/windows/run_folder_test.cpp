// A run whose child cannot be started because the line the child gets is too long for
// the system ends the way a failed start does, and before anything is unpacked: the
// user's line fitted, but the full path in place of what the user typed first does not.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::LauncherPath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// The system's English text for code, without its trailing line end.
std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = text != nullptr ? std::string(text, length) : std::string();
  LocalFree(text);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

TEST(RunFolder, AChildLineTheFullPathMakesTooLongEndsBeforeTheUnpack) {
  // The child's line has the full path of what it starts first: the launcher itself (a
  // library main entry), or the unpacked program, in temporary and in cached mode.
  struct Row {
    const char* label;
    const wchar_t* launcher;
    // What the temporary folder holds after the refusal: nothing, or the kept folder.
    const wchar_t* temp_after;
  };
  static const Row kRows[] = {
      {"library main entry", L"run_app", L""},
      {"program main entry", L"program_app", L""},
      {"program main entry, cached mode", L"program_cached", L"cache"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    std::wstring temp = ScratchDirectory();
    std::wstring launcher = LauncherPath(row.launcher);
    // Typed as "a": the user's line is "a", a space and the arguments, 32,761 units and
    // its terminator, which CreateProcessW takes; the child's line has a longer path first.
    const size_t argument_units = 32760 - 1;
    ASSERT_GT(launcher.size() + 1 + argument_units, 32767u) << "the path is too short to make the line too long";
    testing_support::LauncherRun run;
    run.typed_argv0 = L"a";
    run.arguments = std::wstring(argument_units, L'x');
    RunResult result = testing_support::RunLauncher(launcher, temp, run);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error, couldn't launch child ([Error " + std::to_string(ERROR_FILENAME_EXCED_RANGE) + "] " +
                              SystemText(ERROR_FILENAME_EXCED_RANGE) + ")\n");
    EXPECT_EQ(ListDirectory(temp), row.temp_after) << "the failed run left its folder";
  }
}

TEST(RunFolder, TheLongestLineTheSystemTakesRuns) {
  std::wstring temp = ScratchDirectory();
  std::wstring launcher = LauncherPath(L"run_app");
  testing_support::LauncherRun run;
  run.typed_argv0 = L"a";
  // The longest line CreateProcessW takes (32,766 units and the terminator) runs.
  run.arguments = std::wstring(32767 - 1 - launcher.size() - 1, L'x');
  run.arguments.replace(0, 9, L"exit 7 xx");
  RunResult result = testing_support::RunLauncher(launcher, temp, run);
  EXPECT_EQ(result.exit_code, 7u) << result.err;
  EXPECT_EQ(ListDirectory(temp), L"");
}

}  // namespace
