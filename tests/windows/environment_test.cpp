// in-process
// The launcher's environment variables: name conversion and its limit, the value limit,
// what counts as absent, and the parent-mode start.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <string>

#include "exit_status.h"
#include "system_call_hook.h"
#include "paths/environment.h"

namespace {

// The abnormal-termination status: fast fail under Wine.
using testing_support::kAbnormalStatus;

// The text of a variable as the system holds it; "<absent>" when it is not set.
std::wstring SystemValue(const wchar_t* name) {
  static wchar_t buffer[65536];
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetEnvironmentVariableW(name, buffer, sizeof buffer / sizeof buffer[0]);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return L"<absent>";
  return std::wstring(buffer, length);
}

// A value of length units whose text shows a cut or an offset: no two neighbours alike.
std::wstring PatternedValue(size_t length) {
  std::wstring value;
  for (size_t i = 0; i < length; i++) value += static_cast<wchar_t>(L'A' + i % 26);
  return value;
}

std::string NameOfLength(size_t length) {
  std::string name = "ZORVEL_";
  while (name.size() < length) name += static_cast<char>('A' + name.size() % 26);
  return name;
}

TEST(EnvironmentName, ThirtyNineCharactersWork) {
  const std::string name = NameOfLength(39);
  set_environment_value(name.c_str(), L"kept");
  wchar_t* value = read_environment_value(name.c_str());
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, L"kept");
  clear_environment_value(name.c_str());
  EXPECT_EQ(read_environment_value(name.c_str()), nullptr);
}

TEST(EnvironmentName, FortyOrMoreCharactersStopWithoutMessage) {
  // 40 characters leave no room for the terminator in the 40-unit name buffer; every
  // operation converts its name first, so each of them stops.
  static const size_t kLengths[] = {40, 41, 200};
  for (size_t length : kLengths) {
    SCOPED_TRACE("name of " + std::to_string(length) + " characters");
    const std::string name = NameOfLength(length);
    EXPECT_EXIT(read_environment_value(name.c_str()), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
    EXPECT_EXIT(set_environment_value(name.c_str(), L"x"), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
    EXPECT_EXIT(clear_environment_value(name.c_str()), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
  }
}

TEST(EnvironmentName, EachByteBecomesTheUnitOfTheSameValue) {
  // A conversion through the ANSI code page would turn 0x80 into U+20AC and 0x9F into
  // U+0178; the runtime's default locale keeps every byte's value.
  struct Case {
    const char* row;
    const char* narrow;
    const wchar_t* wide;
  };
  static const Case kCases[] = {
      {"ascii", "ZORVEL_PLAIN_NAME", L"ZORVEL_PLAIN_NAME"},
      {"byte 0x80", "ZORVEL_\x80", L"ZORVEL_\x0080"},
      {"byte 0x9f", "ZORVEL_\x9f", L"ZORVEL_\x009f"},
      {"byte 0xff", "ZORVEL_\xff", L"ZORVEL_\x00ff"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    set_environment_value(c.narrow, L"converted");
    EXPECT_EQ(SystemValue(c.wide), L"converted");
    SetEnvironmentVariableW(c.wide, L"seen from the system");
    wchar_t* value = read_environment_value(c.narrow);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, L"seen from the system");
    clear_environment_value(c.narrow);
    EXPECT_EQ(SystemValue(c.wide), L"<absent>");
  }
}

TEST(EnvironmentValue, EmptyReadsAsAbsentAndShortValuesReadWhole) {
  struct Case {
    const char* row;
    bool set;
    size_t length;
    bool present;
  };
  static const Case kCases[] = {
      {"not set", false, 0, false},
      // An empty value exists for the system but carries nothing.
      {"empty value", true, 0, false},
      {"one unit", true, 1, true},
      // API oddity: Wine keeps at most 32766 units of a value (it cuts longer ones when
      // they are set), so this is the longest that the real environment can show.
      {"longest value that Wine keeps", true, 32766, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    const std::wstring text = PatternedValue(c.length);
    SetEnvironmentVariableW(L"ZORVEL_TEST_VALUE_LENGTH", c.set ? text.c_str() : nullptr);
    wchar_t* value = read_environment_value("ZORVEL_TEST_VALUE_LENGTH");
    if (c.present) {
      ASSERT_NE(value, nullptr);
      EXPECT_TRUE(std::wstring(value) == text) << "length read " << wcslen(value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
  SetEnvironmentVariableW(L"ZORVEL_TEST_VALUE_LENGTH", nullptr);
}

// A stand-in for GetEnvironmentVariableW that answers for one variable as the system's
// documentation says, for the value lengths that Wine cannot hold.
const wchar_t kServedName[] = L"ZORVEL_TEST_SERVED";
std::wstring served_value;
DWORD served_size_asked = 0;
using GetEnvironmentVariableWFunction = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
GetEnvironmentVariableWFunction real_get_environment_variable = nullptr;

DWORD WINAPI ServeEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (_wcsicmp(name, kServedName) != 0) return real_get_environment_variable(name, buffer, size);
  served_size_asked = size;
  if (served_value.size() + 1 > size) return static_cast<DWORD>(served_value.size() + 1);
  wmemcpy(buffer, served_value.c_str(), served_value.size() + 1);
  return static_cast<DWORD>(served_value.size());
}

TEST(EnvironmentValue, ReadsWholeUpTo32767UnitsAndLongerAsAbsent) {
  real_get_environment_variable = reinterpret_cast<GetEnvironmentVariableWFunction>(testing_support::HookSystemCall("GetEnvironmentVariableW", reinterpret_cast<void*>(&ServeEnvironmentVariable)));
  ASSERT_NE(real_get_environment_variable, nullptr);
  struct Case {
    const char* row;
    size_t length;
    bool present;
  };
  static const Case kCases[] = {
      {"largest value that fits with its terminator", 32767, true},
      // The system reports the size it needs, 32769, instead of the value.
      {"one unit beyond the value buffer", 32768, false},
      {"far beyond the value buffer", 40000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    served_value = PatternedValue(c.length);
    served_size_asked = 0;
    wchar_t* value = read_environment_value("ZORVEL_TEST_SERVED");
    EXPECT_EQ(served_size_asked, 32768u);
    if (c.present) {
      ASSERT_NE(value, nullptr);
      EXPECT_TRUE(std::wstring(value) == served_value) << "length read " << wcslen(value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
  testing_support::HookSystemCall("GetEnvironmentVariableW",
                              reinterpret_cast<void*>(real_get_environment_variable));
}

TEST(EnvironmentValue, TwoReadsGiveTwoIndependentCopies) {
  set_environment_value("ZORVEL_TEST_COPIES", L"same text");
  wchar_t* first = read_environment_value("ZORVEL_TEST_COPIES");
  wchar_t* second = read_environment_value("ZORVEL_TEST_COPIES");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, second);
  first[0] = L'X';
  EXPECT_STREQ(second, L"same text");
  // The copy is the caller's, not a view of the environment.
  EXPECT_EQ(SystemValue(L"ZORVEL_TEST_COPIES"), L"same text");
  clear_environment_value("ZORVEL_TEST_COPIES");
}

TEST(EnvironmentValue, ClearingAnAbsentVariableChangesNothing) {
  SetEnvironmentVariableW(L"ZORVEL_TEST_NEIGHBOUR", L"stays");
  clear_environment_value("ZORVEL_TEST_NEVER_SET");
  EXPECT_EQ(SystemValue(L"ZORVEL_TEST_NEVER_SET"), L"<absent>");
  EXPECT_EQ(SystemValue(L"ZORVEL_TEST_NEIGHBOUR"), L"stays");
  SetEnvironmentVariableW(L"ZORVEL_TEST_NEIGHBOUR", nullptr);
}

TEST(ParentEnvironment, DropsInheritedCacheAndPublishesOwnProcessId) {
  // As if started by an application that another launcher runs.
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_START", L"133000000000000000");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_TIME_US", L"000042");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_RANDOM", L"inheritedTk");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", L"4294967295");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_DIRECTORY", L"C:\\elsewhere");

  prepare_parent_environment();

  EXPECT_EQ(SystemValue(L"ZORVEL_ONEFILE_START"), L"<absent>");
  EXPECT_EQ(SystemValue(L"ZORVEL_ONEFILE_TIME_US"), L"<absent>");
  EXPECT_EQ(SystemValue(L"ZORVEL_ONEFILE_RANDOM"), L"<absent>");
  EXPECT_EQ(SystemValue(L"ZORVEL_ONEFILE_PARENT"), std::to_wstring(GetCurrentProcessId()));
  // Only the three cached values go; the others are not the parent start's business.
  EXPECT_EQ(SystemValue(L"ZORVEL_ONEFILE_DIRECTORY"), L"C:\\elsewhere");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_DIRECTORY", nullptr);
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", nullptr);
}

}  // namespace
