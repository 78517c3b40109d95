// in-process
// The child's command line, rebuilt from the launcher's own: the first argument becomes
// the executable's full path, the others are quoted so that the child's parser gives
// them back unchanged.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "system_call_hook.h"
#include "base/system_calls.h"
#include "launcher/child.h"
#include "launcher_state.h"
#include "payload/extract.h"
#include "paths/own_path.h"
#include "process_runner.h"

namespace {

using testing_support::HookSystemCall;
using testing_support::Narrow;

const wchar_t* fake_command_line = L"";

LPWSTR WINAPI FakeGetCommandLineW() { return const_cast<LPWSTR>(fake_command_line); }

LPWSTR* WINAPI NoArgumentArray(LPCWSTR, int* count) {
  *count = 0;
  return nullptr;
}


// The launcher's command line is whatever the fixture says; the real one is back after.
class ChildCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = HookSystemCall("GetCommandLineW", reinterpret_cast<void*>(&FakeGetCommandLineW));
    ASSERT_NE(real_, nullptr);
    own_ = testing_support::OwnImagePath();
    head_ = own_.find(L' ') == std::wstring::npos ? own_ : L"\"" + own_ + L"\"";
  }
  void TearDown() override { HookSystemCall("GetCommandLineW", real_); }

  std::wstring Build(const std::wstring& line) {
    fake_command_line = line.c_str();
    std::wstring built = build_child_command_line(&testing_support::CurrentRun());
    fake_command_line = L"";
    return built;
  }

  static std::vector<std::wstring> Split(const std::wstring& line) {
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(parts, parts + count);
    LocalFree(parts);
    return out;
  }

  void* real_ = nullptr;
  std::wstring own_;
  std::wstring head_;
};

TEST_F(ChildCommandLineTest, ArgumentsAreQuotedOnlyWhereTheParserNeedsIt) {
  struct Row {
    const char* label;
    const wchar_t* line;      // the launcher's own command line
    const wchar_t* expected;  // what follows the executable path in the child's
  };
  static const Row kRows[] = {
      {"no arguments", L"app.exe", L""},
      {"typed first argument is replaced", L"\"C:\\some dir\\typed name.exe\" x", L" x"},
      {"space", L"app \"a b\"", L" \"a b\""},
      {"empty argument keeps its place", L"app \"\" x \"\"", L" \"\" x \"\""},
      {"trailing backslash without quoting characters", L"app C:\\dir\\", L" C:\\dir\\"},
      {"backslashes before other units, unquoted", L"app a\\\\b\\c", L" a\\\\b\\c"},
      {"quoted argument ending in one backslash", L"app \"a b\\\\\"", L" \"a b\\\\\""},
      {"quoted argument ending in two backslashes", L"app \"a b\\\\\\\\\"", L" \"a b\\\\\\\\\""},
      {"lone double quote", L"app \\\"", L" \"\\\"\""},
      {"double quote inside", L"app a\\\"b", L" \"a\\\"b\""},
      {"one backslash before a double quote", L"app a\\\\\\\"b", L" \"a\\\\\\\"b\""},
      {"backslashes before other units, quoted", L"app \"a\\\\b c\\d\"", L" \"a\\\\b c\\d\""},
      {"tab", L"app \"a\tb\"", L" \"a\tb\""},
      {"line feed", L"app a\nb", L" \"a\nb\""},
      {"vertical tab", L"app a\vb", L" \"a\vb\""},
      {"carriage return is no reason to quote", L"app a\rb", L" a\rb"},
      {"other white space is no reason to quote", L"app a\x00A0" L"b\x3000" L"c\fd", L" a\x00A0" L"b\x3000" L"c\fd"},
      {"non-ASCII", L"app Gr\x00FC\x00DF" L"e \xD83D\xDE00", L" Gr\x00FC\x00DF" L"e \xD83D\xDE00"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    std::wstring built = Build(row.line);
    EXPECT_EQ(Narrow(built), Narrow(head_ + row.expected));
    // And the system's parser gives the arguments back, the own path first.
    std::vector<std::wstring> given = Split(row.line);
    given[0] = own_;
    EXPECT_EQ(Split(built), given);
  }
}

TEST_F(ChildCommandLineTest, FirstArgumentIsTheModulePathBuffer) {
  std::wstring built = Build(L"whatever.exe");
  EXPECT_EQ(std::wstring(own_path_cache.plain), own_);
  EXPECT_EQ(built, head_);
}

TEST_F(ChildCommandLineTest, LineOfExactlyTheCapacityFitsOneMoreUnitStops) {
  // The own path, a space and n letters, with the terminator: 32768 units at most.
  ASSERT_EQ(head_, own_) << "the boundary below assumes an unquoted path";
  const size_t letters = CHILD_COMMAND_LINE_CAPACITY - 1 - own_.size() - 1;
  std::wstring fits = L"app " + std::wstring(letters, L'a');
  EXPECT_EQ(Build(fits).size(), static_cast<size_t>(CHILD_COMMAND_LINE_CAPACITY - 1));

  std::wstring too_long = fits + L"a";
  EXPECT_EXIT(Build(too_long), ::testing::ExitedWithCode(testing_support::kAbnormalStatus), "");
  // Quoting makes the line grow: every quote takes a backslash with it.
  std::wstring escaped;
  for (size_t i = 0; i < letters / 2 + 1; ++i) escaped += L"\\\"";
  EXPECT_EXIT(Build(L"app " + escaped), ::testing::ExitedWithCode(testing_support::kAbnormalStatus), "");
}

TEST_F(ChildCommandLineTest, NoArgumentArrayEndsAbnormally) {
  EXPECT_EXIT(
      {
        override_system_call("CommandLineToArgvW", reinterpret_cast<void*>(&NoArgumentArray));
        Build(L"app x");
      },
      ::testing::ExitedWithCode(testing_support::kAbnormalStatus), "");
}

// A program main entry gets the typed line after the launcher's own first argument
// unchanged; only where that argument ends is decided, as CommandLineToArgvW decides it.
TEST_F(ChildCommandLineTest, AProgramGetsEverythingAfterTheFirstArgumentAsTyped) {
  struct Row {
    const char* label;
    const wchar_t* line;      // the launcher's own command line
    const wchar_t* expected;  // what follows the program's path in its line
  };
  static const Row kRows[] = {
      {"no arguments", L"app.exe", L""},
      {"quoted first argument with a space", L"\"C:\\some dir\\app.exe\" x", L" x"},
      {"text right after the closing quote", L"\"app\"x y", L"x y"},
      {"first argument ended by a tab", L"app\tx", L"\tx"},
      {"quote inside an unquoted first argument", L"ap\"p x\" y", L" x\" y"},
      {"quote never closed takes the whole line", L"\"app x y", L""},
      {"white space kept as typed", L"app  \t a  b\t ", L"  \t a  b\t "},
      {"nothing is re-quoted", L"app \"a\"\"b\" a\"b c\"d \"abc", L" \"a\"\"b\" a\"b c\"d \"abc"},
      {"a line feed is no separator", L"app\nx y", L" y"},
  };
  for (const std::wstring& program : {std::wstring(L"C:\\t\\prog.exe"), std::wstring(L"C:\\a b\\prog.exe")}) {
    ASSERT_LT(program.size(), static_cast<size_t>(WIDE_PATH_CAPACITY));
    wcscpy(testing_support::CurrentRun().main_entry_path, program.c_str());
    const std::wstring head = program.find(L' ') == std::wstring::npos ? program : L"\"" + program + L"\"";
    for (const Row& row : kRows) {
      SCOPED_TRACE(Narrow(program) + ": " + row.label);
      fake_command_line = row.line;
      std::wstring built = build_program_command_line(&testing_support::CurrentRun());
      fake_command_line = L"";
      EXPECT_EQ(Narrow(built), Narrow(head + row.expected));
    }
  }
  testing_support::CurrentRun().main_entry_path[0] = L'\0';
}

}  // namespace
