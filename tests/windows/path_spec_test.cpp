// in-process
// Path spec expansion: the target directory's shape, name matching, the capacity edge,
// the folder, program, process id and cached placeholders, and the stops.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "system_call_hook.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/run_folder/target_directory.h"
#include "paths/environment.h"
#include "paths/path_spec.h"
#include "base/system_calls.h"

namespace {

using testing_support::HookSystemCall;

// The abnormal-termination status: fast fail under Wine.
using testing_support::kAbnormalStatus;

const wchar_t* const kLauncherVariables[] = {L"ZORVEL_ONEFILE_PARENT", L"ZORVEL_ONEFILE_START",
                                             L"ZORVEL_ONEFILE_TIME_US", L"ZORVEL_ONEFILE_RANDOM"};

const std::wstring kTokenAlphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct Expansion {
  bool ok;
  std::wstring text;
};

// Expands into a buffer of capacity units followed by guard units, and checks that the
// output is terminated within the capacity and nothing lies beyond it.
Expansion Expand(const std::wstring& spec, size_t capacity = WIDE_PATH_CAPACITY) {
  constexpr size_t kGuardUnits = 16;
  constexpr wchar_t kGuard = 0xBEEF;
  std::vector<wchar_t> buffer(capacity + kGuardUnits, kGuard);
  bool ok = expand_path_spec(buffer.data(), spec.c_str(), capacity);
  size_t length = wcsnlen(buffer.data(), capacity);
  EXPECT_LT(length, capacity) << "output not terminated within its capacity";
  for (size_t i = capacity; i < buffer.size(); i++) {
    EXPECT_EQ(buffer[i], kGuard) << "written beyond the capacity at unit " << i;
  }
  return {ok, std::wstring(buffer.data(), length)};
}

std::wstring Variable(const wchar_t* name) {
  wchar_t value[256];
  DWORD length = GetEnvironmentVariableW(name, value, 256);
  return length < 256 ? std::wstring(value, length) : L"<too long>";
}

std::wstring OwnProcessId() { return std::to_wstring(GetCurrentProcessId()); }

// The temporary folder as the system reports it, without its trailing backslash.
std::wstring TempFolder() {
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, path);
  std::wstring text(path, length);
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

// Replaces "<TEMP>" and "<PID>" in an expected text.
std::wstring Fill(std::wstring text, const std::wstring& pid) {
  for (size_t at; (at = text.find(L"<TEMP>")) != std::wstring::npos;) text.replace(at, 6, TempFolder());
  for (size_t at; (at = text.find(L"<PID>")) != std::wstring::npos;) text.replace(at, 5, pid);
  return text;
}

bool AllDigits(const std::wstring& text) {
  return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

// Every test starts without the launcher's variables and with a known argv[0].
class PathSpec : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : kLauncherVariables) SetEnvironmentVariableW(name, nullptr);
    saved_argc_ = __argc;
    saved_wargv_ = __wargv;
    SetProgram(L"C:\\dir\\app.EXE");
  }
  void TearDown() override {
    __argc = saved_argc_;
    __wargv = saved_wargv_;
    for (const wchar_t* name : kLauncherVariables) SetEnvironmentVariableW(name, nullptr);
  }
  void SetProgram(const wchar_t* argv0) {
    program_[0] = const_cast<wchar_t*>(argv0);
    program_[1] = nullptr;
    __wargv = program_;
    __argc = argv0 != nullptr ? 1 : 0;
  }

 private:
  wchar_t* program_[2] = {nullptr, nullptr};
  int saved_argc_ = 0;
  wchar_t** saved_wargv_ = nullptr;
};

TEST_F(PathSpec, TargetDirectoryHasItsShapeAndComesOutAgainFromTheVariables) {
  // Inherited from an earlier launcher's application: must not be reused.
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_RANDOM", L"inheritedTk");
  prepare_parent_environment();

  Expansion first = Expand(TARGET_DIRECTORY_SPEC);
  ASSERT_TRUE(first.ok);
  const std::wstring prefix = TempFolder() + L"\\onefile_" + OwnProcessId() + L"_";
  ASSERT_EQ(first.text.compare(0, prefix.size(), prefix), 0) << testing::PrintToString(first.text);
  const std::wstring rest = first.text.substr(prefix.size());
  ASSERT_EQ(rest.size(), 6u + 1u + 11u) << testing::PrintToString(rest);
  EXPECT_TRUE(AllDigits(rest.substr(0, 6)));
  EXPECT_EQ(rest[6], L'_');
  EXPECT_EQ(rest.find_first_not_of(kTokenAlphabet, 7), std::wstring::npos);
  EXPECT_EQ(first.text.find(L"inheritedTk"), std::wstring::npos);
  // What the child inherits.
  EXPECT_EQ(Variable(L"ZORVEL_ONEFILE_TIME_US"), rest.substr(0, 6));
  EXPECT_EQ(Variable(L"ZORVEL_ONEFILE_RANDOM"), rest.substr(7));

  // The child expands with the inherited variables and no prepare step.
  Expansion second = Expand(TARGET_DIRECTORY_SPEC);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.text, first.text);
}

TEST_F(PathSpec, NamesMatchWholeWithoutCaseAndTextBeforeAFailureStays) {
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", L"4711");
  struct Case {
    const char* row;
    const wchar_t* spec;
    bool ok;
    const wchar_t* expected;
  };
  static const Case kCases[] = {
      {"empty spec", L"", true, L""},
      {"no braces", L"C:\\plain\\text.txt", true, L"C:\\plain\\text.txt"},
      {"upper case", L"{TEMP}", true, L"<TEMP>"},
      {"lower case", L"{temp}", true, L"<TEMP>"},
      {"mixed case", L"{Temp}", true, L"<TEMP>"},
      {"mixed case, long name", L"{pRoDuCt_VeRsIoN}", true, L"1.2.3.4"},
      {"between literals", L"a{TEMP}b", true, L"a<TEMP>b"},
      {"build settings", L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", true,
       L"Zorvel Test Company|Onefile Test Product|1.2.3.4|1.2.3.4|1.2.3.4"},
      {"unterminated name at the end is dropped", L"abc{TEMP", true, L"abc"},
      {"second open brace restarts the name", L"{A{PID}", true, L"<PID>"},
      // A "}" outside a name is literal text.
      {"closing brace outside a name", L"a}b", true, L"a}b"},
      {"closing braces around a placeholder", L"}{PID}}", true, L"}<PID>}"},
      // Bad: the empty name is in no table row.
      {"empty name", L"abc{}def", false, L"abc"},
      // Bad: names compare whole, so the space is part of the name.
      {"leading space", L"abc{ TEMP}", false, L"abc"},
      // Bad: a table name followed by more is another name.
      {"longer than a table name", L"abc{TEMPX}", false, L"abc"},
      // Bad: the start of a table name is not that name.
      {"prefix of a table name", L"abc{TIM}", false, L"abc"},
      // Bad: unknown after an expanded placeholder; what came before stays.
      {"unknown after an expansion", L"{PID}-{NOPE}-x", false, L"<PID>-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    Expansion result = Expand(c.spec);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, Fill(c.expected, L"4711"));
  }
}

TEST_F(PathSpec, NamesLongerThanTheirBufferFail) {
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", L"4711");
  struct Case {
    const char* row;
    size_t name_units;
    const wchar_t* after;
    bool ok;
    const wchar_t* expected;
  };
  static const Case kCases[] = {
      // Bad: fits the 1024-unit buffer, but no placeholder has that name.
      {"1023 units", 1023, L"}", false, L"abc"},
      // Bad: one unit more than the buffer holds; the expansion gives up.
      {"1024 units", 1024, L"}", false, L"abc"},
      {"5000 units", 5000, L"}", false, L"abc"},
      {"5000 units, then a new name", 5000, L"{PID}", true, L"abc4711"},
      {"5000 units, unterminated at the end", 5000, L"", true, L"abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    Expansion result = Expand(L"abc{" + std::wstring(c.name_units, L'N') + c.after);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.expected);
  }
}

TEST_F(PathSpec, LiteralTextFillsTheCapacityLessOne) {
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", L"4711");
  struct Case {
    size_t capacity;
    const wchar_t* spec;
    bool ok;
    const wchar_t* expected;
  };
  static const Case kCases[] = {
      {1, L"", true, L""},
      // Bad: a capacity of 1 holds only the terminator.
      {1, L"a", false, L""},
      {8, L"1234567", true, L"1234567"},
      // Bad: the eighth unit leaves no room for the terminator.
      {8, L"12345678", false, L"1234567"},
      {8, L"}}}}}}}", true, L"}}}}}}}"},
      // Bad: a literal "}" counts like any other unit.
      {8, L"}}}}}}}}", false, L"}}}}}}}"},
      {8, L"{PID}abc", true, L"4711abc"},
      // Bad: the remaining capacity after a placeholder is one unit short.
      {8, L"{PID}abcd", false, L"4711abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.spec)) + " in " + std::to_string(c.capacity));
    Expansion result = Expand(c.spec, c.capacity);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.expected);
  }
}

TEST_F(PathSpec, PlaceholderValueOneUnitTooLongStops) {
  struct Case {
    const char* row;
    const wchar_t* spec;
    const wchar_t* parent;  // ZORVEL_ONEFILE_PARENT, nullptr: absent
    const wchar_t* random;  // ZORVEL_ONEFILE_RANDOM, nullptr: absent
    size_t capacity;        // just enough; one unit less must stop
  };
  static const Case kCases[] = {
      {"company", L"{COMPANY}", nullptr, nullptr, 20},
      {"product after literal text", L"ab{PRODUCT}", nullptr, nullptr, 23},
      {"version", L"{FILE_VERSION}", nullptr, nullptr, 8},
      {"process id from the variable", L"{PID}", L"4711", nullptr, 5},
      {"fresh token", L"{RANDOM}", nullptr, nullptr, 12},
      {"inherited token", L"{RANDOM}", nullptr, L"abc", 4},
      {"fresh microsecond", L"{TIME_US}", nullptr, nullptr, 7},
      {"program", L"{PROGRAM}", nullptr, nullptr, 15},
      // The whole argv[0] is copied before ".exe" is cut, so the cut text's length
      // does not decide.
      {"program base", L"{PROGRAM_BASE}", nullptr, nullptr, 15},
      {"program dir", L"x{PROGRAM_DIR}", nullptr, nullptr, 16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", c.parent);
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_RANDOM", c.random);
    EXPECT_TRUE(Expand(c.spec, c.capacity).ok);
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_RANDOM", c.random);
    EXPECT_EXIT(Expand(c.spec, c.capacity - 1), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
  }
  // The own process id, when no parent is named, goes through the same limit.
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", nullptr);
  const size_t pid_units = OwnProcessId().size();
  EXPECT_EQ(Expand(L"{PID}", pid_units + 1).text, OwnProcessId());
  EXPECT_EXIT(Expand(L"{PID}", pid_units), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
}

TEST_F(PathSpec, ProcessIdComesFromTheParentVariableAndMustBeDigits) {
  struct Case {
    const char* row;
    const wchar_t* parent;  // nullptr: absent
    const wchar_t* expected;
  };
  static const Case kGood[] = {
      {"parent's id", L"4711", L"4711"},
      {"leading zeros are kept as they are", L"007", L"007"},
      {"absent: own id", nullptr, L"<PID>"},
      {"empty reads as absent: own id", L"", L"<PID>"},
  };
  for (const Case& c : kGood) {
    SCOPED_TRACE(c.row);
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", c.parent);
    Expansion result = Expand(L"{PID}");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, Fill(c.expected, OwnProcessId()));
  }
  // Each of these holds a unit that is not a digit; the first four are texts that a
  // number parser would accept.
  static const wchar_t* const kBad[] = {L"+12", L" 12", L"-1", L"0x1F", L"12a4", L"12 ", L"1.0"};
  for (const wchar_t* parent : kBad) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(parent)));
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", parent);
    EXPECT_EXIT(Expand(L"{PID}"), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
  }
}

TEST_F(PathSpec, ProgramPlaceholdersWorkOnArgvZero) {
  struct Case {
    const wchar_t* argv0;
    const wchar_t* spec;
    const wchar_t* expected;
  };
  static const Case kCases[] = {
      {L"C:\\dir\\app.EXE", L"{PROGRAM}", L"C:\\dir\\app.EXE"},
      {L"C:\\dir\\app.EXE", L"{PROGRAM_BASE}", L"C:\\dir\\app"},
      {L"C:\\dir\\app.EXE", L"{PROGRAM_DIR}", L"C:\\dir"},
      {L"app.exe", L"{PROGRAM_BASE}", L"app"},
      {L"app.exe", L"{PROGRAM_DIR}", L"app.exe"},
      {L"app", L"{PROGRAM_BASE}", L"app"},
      {L"app", L"{PROGRAM_DIR}", L"app"},
      {L".exe", L"{PROGRAM_BASE}", L""},
      {L"exe", L"{PROGRAM_BASE}", L"exe"},
      {L"app.exe.exe", L"{PROGRAM_BASE}", L"app.exe"},
      {L"C:\\dir.exe\\app", L"{PROGRAM_BASE}", L"C:\\dir.exe\\app"},
      {L"C:\\dir.exe\\app", L"{PROGRAM_DIR}", L"C:\\dir.exe"},
      // Forward slashes are not separators here.
      {L"C:/dir/app.exe", L"{PROGRAM_BASE}", L"C:/dir/app"},
      {L"C:/dir/app.exe", L"{PROGRAM_DIR}", L"C:/dir/app.exe"},
      {L"\\\\server\\share\\tool.Exe", L"{PROGRAM_DIR}", L"\\\\server\\share"},
      // Only folder placeholders strip trailing backslashes.
      {L"C:\\dir\\", L"{PROGRAM}", L"C:\\dir\\"},
      {L"C:\\dir\\", L"{PROGRAM_DIR}", L"C:\\dir"},
      // The cuts look at argv[0]'s own text, never at the output before it.
      {L"app.exe", L"C:\\pre\\{PROGRAM_DIR}", L"C:\\pre\\app.exe"},
      {L"e", L"pre.ex{PROGRAM_BASE}", L"pre.exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.argv0)) + " " + testing::PrintToString(std::wstring(c.spec)));
    SetProgram(c.argv0);
    Expansion result = Expand(c.spec);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, c.expected);
  }
}

TEST_F(PathSpec, ProgramPlaceholdersStopWithoutArgvZero) {
  static const wchar_t* const kSpecs[] = {L"{PROGRAM}", L"{PROGRAM_BASE}", L"{PROGRAM_DIR}"};
  for (const wchar_t* spec : kSpecs) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(spec)));
    SetProgram(nullptr);
    EXPECT_EXIT(Expand(spec), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
  }
}

// A stand-in for SHGetFolderPathW: serves a chosen folder and records the call.
struct FolderCall {
  HWND window;
  int folder;
  HANDLE token;
  DWORD flags;
};
const wchar_t* served_folder = L"";
HRESULT served_result = S_OK;
FolderCall last_folder_call;

HRESULT WINAPI ServeFolder(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  last_folder_call = {window, folder, token, flags};
  if (served_result == S_OK || served_result == S_FALSE) wcscpy(path, served_folder);
  return served_result;
}

class UserFolder : public PathSpec {
 protected:
  void SetUp() override {
    PathSpec::SetUp();
    real_ = override_system_call("SHGetFolderPathW", reinterpret_cast<void*>(&ServeFolder));
    ASSERT_NE(real_, nullptr);
  }
  void TearDown() override {
    override_system_call("SHGetFolderPathW", nullptr);
    PathSpec::TearDown();
  }
  void* real_ = nullptr;
};

TEST_F(UserFolder, FoldersLoseTrailingBackslashesAndFailuresGiveFalse) {
  struct Case {
    const char* row;
    const wchar_t* spec;
    const wchar_t* folder;
    HRESULT result;
    int csidl;
    bool ok;
    const wchar_t* expected;
  };
  static const Case kCases[] = {
      {"profile", L"{HOME}", L"C:\\users\\tester", S_OK, CSIDL_PROFILE, true, L"C:\\users\\tester"},
      {"drive root", L"{HOME}", L"D:\\", S_OK, CSIDL_PROFILE, true, L"D:"},
      {"several trailing backslashes", L"{HOME}\\x", L"C:\\u\\\\\\", S_OK, CSIDL_PROFILE, true, L"C:\\u\\x"},
      {"local application data", L"{CACHE_DIR}", L"C:\\users\\tester\\AppData\\Local\\", S_OK, CSIDL_LOCAL_APPDATA,
       true, L"C:\\users\\tester\\AppData\\Local"},
      // The strip works on the whole output.
      {"empty folder reaches into the text before", L"abc\\\\{HOME}", L"", S_OK, CSIDL_PROFILE, true, L"abc"},
      {"folder of backslashes only", L"x\\{CACHE_DIR}", L"\\\\", S_OK, CSIDL_LOCAL_APPDATA, true, L"x"},
      {"literal backslash after the placeholder stays", L"{HOME}\\", L"C:\\u\\", S_OK, CSIDL_PROFILE, true,
       L"C:\\u\\"},
      // Bad: the lookup failed.
      {"profile lookup fails", L"abc{HOME}def", L"", E_FAIL, CSIDL_PROFILE, false, L"abc"},
      {"cache lookup fails", L"abc{CACHE_DIR}def", L"", E_FAIL, CSIDL_LOCAL_APPDATA, false, L"abc"},
      // Bad: S_FALSE (the folder does not exist) is a success code, but not S_OK.
      {"lookup answers S_FALSE", L"abc{HOME}def", L"C:\\users\\gone", S_FALSE, CSIDL_PROFILE, false, L"abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    served_folder = c.folder;
    served_result = c.result;
    last_folder_call = {reinterpret_cast<HWND>(1), -1, reinterpret_cast<HANDLE>(1), 99};
    Expansion result = Expand(c.spec);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(last_folder_call.folder, c.csidl);
    EXPECT_EQ(last_folder_call.window, nullptr);
    EXPECT_EQ(last_folder_call.token, nullptr);
    EXPECT_EQ(last_folder_call.flags, 0u) << "SHGFP_TYPE_CURRENT";
  }
}

TEST_F(UserFolder, FolderOneUnitTooLongStops) {
  served_folder = L"C:\\users\\tester";
  served_result = S_OK;
  EXPECT_EQ(Expand(L"{HOME}", 16).text, L"C:\\users\\tester");
  EXPECT_EXIT(Expand(L"{HOME}", 15), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
}

// A stand-in for GetTempPathW that misbehaves in chosen ways and records the length.
enum class TempAnswer { kFails, kTooSmall, kFits };
TempAnswer temp_answer = TempAnswer::kFits;
DWORD temp_length_asked = 0;

DWORD WINAPI ServeTempPath(DWORD length, LPWSTR buffer) {
  temp_length_asked = length;
  static const wchar_t kFolder[] = L"C:\\T\\";
  switch (temp_answer) {
    case TempAnswer::kFails:
      // A failing call that scribbled before it gave up.
      wcscpy(buffer, L"GARBAGE");
      return 0;
    case TempAnswer::kTooSmall:
      // Filled to the end, no terminator, and the size it would need.
      wmemset(buffer, L'X', length);
      return length + 5;
    case TempAnswer::kFits:
      break;
  }
  wcscpy(buffer, kFolder);
  return 5;
}

TEST_F(PathSpec, TempFolderThatFailsOrDoesNotFitLeavesNothingThere) {
  void* real = HookSystemCall("GetTempPathW", reinterpret_cast<void*>(&ServeTempPath));
  ASSERT_NE(real, nullptr);
  struct Case {
    const char* row;
    TempAnswer answer;
    const wchar_t* spec;
    size_t capacity;
    const wchar_t* expected;
  };
  static const Case kCases[] = {
      {"fits", TempAnswer::kFits, L"abc{TEMP}\\x", 64, L"abcC:\\T\\x"},
      // The result is not examined: the expansion goes on with nothing inserted.
      {"fails", TempAnswer::kFails, L"abc{TEMP}\\x", 64, L"abc\\x"},
      {"does not fit", TempAnswer::kTooSmall, L"abc{TEMP}\\x", 64, L"abc\\x"},
      // The strip still runs and reaches into the text before.
      {"fails after a backslash", TempAnswer::kFails, L"abc\\{TEMP}", 64, L"abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    temp_answer = c.answer;
    Expansion result = Expand(c.spec, c.capacity);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(temp_length_asked, c.capacity - std::wstring(c.spec).find(L'{'))
        << "the remaining capacity is the buffer length";
  }
  HookSystemCall("GetTempPathW", real);
}

TEST_F(PathSpec, RealTempFolderAtTheCapacityEdge) {
  wchar_t path[MAX_PATH + 1];
  const size_t temp_units = GetTempPathW(MAX_PATH + 1, path);  // with its trailing backslash
  ASSERT_GT(temp_units, 0u);
  Expansion fits = Expand(L"ab{TEMP}", 2 + temp_units + 1);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.text, L"ab" + TempFolder());
  Expansion short_by_one = Expand(L"ab{TEMP}", 2 + temp_units);
  EXPECT_TRUE(short_by_one.ok);
  EXPECT_EQ(short_by_one.text, L"ab");
}

TEST_F(PathSpec, TempFolderOfADriveRootLosesItsBackslash) {
  wchar_t saved[MAX_PATH];
  DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", L"D:\\");
  Expansion result = Expand(L"{TEMP}");
  SetEnvironmentVariableW(L"TMP", saved_length > 0 && saved_length < MAX_PATH ? saved : nullptr);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, L"D:");
}

// A stand-in clock for the fresh time values.
ULONGLONG served_time = 0;
void WINAPI ServeSystemTime(LPFILETIME time) {
  time->dwLowDateTime = static_cast<DWORD>(served_time);
  time->dwHighDateTime = static_cast<DWORD>(served_time >> 32);
}

TEST_F(PathSpec, FreshTimeValuesAreFormattedFromTheClock) {
  void* real = HookSystemCall("GetSystemTimeAsFileTime", reinterpret_cast<void*>(&ServeSystemTime));
  ASSERT_NE(real, nullptr);
  struct Case {
    ULONGLONG time;
    const wchar_t* time_us;
  };
  // 100-nanosecond counts; the microsecond is (t / 10) mod 1,000,000.
  static const Case kCases[] = {
      {133000000000000429ull, L"000042"},
      {133000000009999999ull, L"999999"},
      {133000000000000009ull, L"000000"},
      {7ull, L"000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.time));
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_TIME_US", nullptr);
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_START", nullptr);
    served_time = c.time;
    Expansion result = Expand(L"{TIME_US}|{TIME}");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, std::wstring(c.time_us) + L"|" + std::to_wstring(c.time));
    EXPECT_EQ(Variable(L"ZORVEL_ONEFILE_TIME_US"), c.time_us);
    EXPECT_EQ(Variable(L"ZORVEL_ONEFILE_START"), std::to_wstring(c.time));
  }
  HookSystemCall("GetSystemTimeAsFileTime", real);
}

TEST_F(PathSpec, CachedPlaceholdersPublishTheFirstValueAndReuseIt) {
  FILETIME before_time;
  GetSystemTimeAsFileTime(&before_time);
  Expansion first = Expand(L"{RANDOM}|{TIME_US}|{TIME}");
  FILETIME after_time;
  GetSystemTimeAsFileTime(&after_time);
  ASSERT_TRUE(first.ok);
  const std::wstring random = Variable(L"ZORVEL_ONEFILE_RANDOM");
  const std::wstring time_us = Variable(L"ZORVEL_ONEFILE_TIME_US");
  const std::wstring time = Variable(L"ZORVEL_ONEFILE_START");
  EXPECT_EQ(first.text, random + L"|" + time_us + L"|" + time);
  EXPECT_EQ(random.size(), 11u);
  EXPECT_EQ(time_us.size(), 6u);
  ASSERT_TRUE(AllDigits(time_us));
  ASSERT_TRUE(AllDigits(time));
  const ULONGLONG before = (static_cast<ULONGLONG>(before_time.dwHighDateTime) << 32) | before_time.dwLowDateTime;
  const ULONGLONG after = (static_cast<ULONGLONG>(after_time.dwHighDateTime) << 32) | after_time.dwLowDateTime;
  EXPECT_LE(before, std::stoull(time));
  EXPECT_GE(after, std::stoull(time));

  Expansion second = Expand(L"{random}|{time_us}|{time}");
  EXPECT_EQ(second.text, first.text);

  // Inherited values are taken as they are, not checked.
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_RANDOM", L"not a token!");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_TIME_US", L"42");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_START", L"yesterday");
  Expansion inherited = Expand(L"{RANDOM}|{TIME_US}|{TIME}");
  EXPECT_TRUE(inherited.ok);
  EXPECT_EQ(inherited.text, L"not a token!|42|yesterday");
  EXPECT_EQ(Variable(L"ZORVEL_ONEFILE_RANDOM"), L"not a token!");
}

}  // namespace
