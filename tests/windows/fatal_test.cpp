// Fatal reports seen from outside (a driver process: streams, exact bytes, exit status)
// and from inside (the system's message text replaced, the fast-fail probe answered).
// in-process
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "exit_status.h"
#include "fixture_paths.h"
#include "system_call_hook.h"
#include "base/fatal.h"
#include "process_runner.h"

namespace {

using testing_support::FixturePath;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;

using testing_support::kAbnormalStatus;

// Runs the driver (fixtures/exe_fatal_driver.cpp) with arguments as given.
RunResult RunDriver(const std::wstring& arguments) {
  RunOptions options;
  options.timeout_ms = 30000;
  std::wstring path = FixturePath(L"fatal_driver.exe");
  RunResult result = RunProgram(path, L"\"" + path + L"\" " + arguments, options);
  EXPECT_FALSE(result.timed_out);
  return result;
}

// The system's own English text for code, untrimmed; has_text false when it has none.
struct SystemText {
  bool has_text = false;
  std::string raw;
};

SystemText SystemTextFor(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
      1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  SystemText result;
  if (length > 0 && text != nullptr) {
    result.has_text = true;
    result.raw.assign(text, length);
    LocalFree(text);
  }
  return result;
}

std::string TrimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

TEST(ErrorReport, PlainMessageIsOneLineOnStdoutAndExitCode2) {
  struct Case {
    const char* name;
    const wchar_t* arguments;
    const char* out;
  };
  static const Case kCases[] = {
      {"plain", L"error \"Error, couldn't decode attached data.\"", "Error, couldn't decode attached data.\n"},
      // Ending through exit flushes what printf still holds, ahead of the message.
      {"after buffered output", L"--buffered error \"Error, couldn't allocate memory.\"",
       "pendingError, couldn't allocate memory.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult result = RunDriver(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 2u);
  }
}

TEST(SystemErrorReport, LineCarriesSignedCodeAndTrimmedSystemText) {
  struct Case {
    const char* name;
    DWORD code;
    const char* decimal;
    bool system_has_text;
  };
  static const Case kCases[] = {
      // The usual shape: the system's text ends with CR LF, which must not reach the line.
      {"file not found", 2, "2", true},
      // At or above 0x80000000 the code prints as a negative number.
      {"HRESULT with text", 0x80004005, "-2147467259", true},
      {"top bit alone", 0x80000000, "-2147483648", false},
      // No system text: the third part stays empty, the rest keeps its shape.
      {"unknown code", 0x2A3B, "10811", false},
  };
  const std::string message = "Error, couldn't launch child";
  const std::wstring quoted_message = L"\"Error, couldn't launch child\"";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SystemText text = SystemTextFor(c.code);
    ASSERT_EQ(text.has_text, c.system_has_text) << "the system's message table changed: '" << text.raw << "'";
    if (text.has_text) {
      ASSERT_EQ(text.raw.substr(text.raw.size() - 2), "\r\n");
    }
    const std::string line = message + " ([Error " + c.decimal + "] " + TrimLineEnds(text.raw) + ")\n";
    const std::wstring code = std::to_wstring(c.code);

    RunResult reported = RunDriver(L"system " + code + L" " + quoted_message);
    EXPECT_EQ(reported.err, line);
    EXPECT_EQ(reported.out, "");
    EXPECT_EQ(reported.exit_code, 2u);

    // print_system_error alone writes the same line and hands control back.
    RunResult printed = RunDriver(L"print-system " + code + L" " + quoted_message);
    EXPECT_EQ(printed.err, line);
    EXPECT_EQ(printed.out, "returned\n");
    EXPECT_EQ(printed.exit_code, 0u);
  }
}

TEST(PathReport, MessagesShowTheTextVerbatimOnStderr) {
  struct Case {
    const char* name;
    const wchar_t* arguments;
    const char* err;
    DWORD exit_code;
  };
  static const Case kCases[] = {
      {"open failure", L"open-failure \"C:\\users\\x\\Temp\\onefile_1\\data\\info.txt\"",
       "Error, failed to open 'C:\\users\\x\\Temp\\onefile_1\\data\\info.txt' for writing.\n", 2},
      // A path is data, never a format: "%s" and "%ls" in it must come out as they are.
      {"open failure, percent signs", L"open-failure \"C:\\100%s\\%ls%d.txt\"",
       "Error, failed to open 'C:\\100%s\\%ls%d.txt' for writing.\n", 2},
      // The path spec as written, placeholders and all, then the fast-fail status, not 2.
      {"target directory spec", L"spec \"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\"",
       "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\n", kAbnormalStatus},
      {"home spec", L"spec {HOME}", "Error, couldn't runtime expand spec '{HOME}'.\n", kAbnormalStatus},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult result = RunDriver(c.arguments);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

TEST(AbnormalEnd, EndsWithFastFailAndNeitherFlushesNorRunsTerminationFunctions) {
  // "pending" sits in stdout's buffer and a termination function is registered: neither
  // may show. The runtime's own abort may also print a message of its own to stderr.
  RunResult result = RunDriver(L"--buffered --atexit abort");
  EXPECT_EQ(result.exit_code, kAbnormalStatus);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  // After the spec message the same holds: the message is there, the buffer is not.
  RunResult spec = RunDriver(L"--buffered --atexit spec {HOME}");
  EXPECT_EQ(spec.exit_code, kAbnormalStatus);
  EXPECT_EQ(spec.out, "");
  EXPECT_EQ(spec.err, "Error, couldn't runtime expand spec '{HOME}'.\n");
}

// How often the replaced FormatMessageA was asked, and the text it hands out.
struct FormatCall {
  int calls = 0;
  const char* text = nullptr;  // nullptr: the system has no text
  size_t text_length = 0;
};
FormatCall format_call;

DWORD WINAPI FakeFormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPSTR buffer, DWORD size,
                                va_list* arguments) {
  (void)flags;
  (void)source;
  (void)id;
  (void)language;
  (void)size;
  (void)arguments;
  ++format_call.calls;
  if (format_call.text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Like the system: a LocalAlloc'ed copy behind the pointer that buffer points to.
  char* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, format_call.text_length + 1));
  std::memcpy(copy, format_call.text, format_call.text_length);
  copy[format_call.text_length] = '\0';
  *reinterpret_cast<char**>(buffer) = copy;
  return static_cast<DWORD>(format_call.text_length);
}

// What print_system_error(message, code) writes to standard error (file descriptor 2,
// sent to a scratch file meanwhile).
std::string PrintedSystemError(const char* message, DWORD code) {
  std::wstring path = testing_support::ScratchDirectory() + L"\\stderr.txt";
  fflush(stderr);
  int saved = _dup(2);
  int file = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  EXPECT_GE(file, 0);
  if (file < 0) return "";
  _dup2(file, 2);
  print_system_error(message, code);
  fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  _close(file);
  return testing_support::ReadWholeFile(path);
}

// Replaces FormatMessageA for the launcher code linked into this executable while a
// test runs.
class SystemTextTrim : public ::testing::Test {
 protected:
  void SetUp() override {
    original_ = testing_support::HookSystemCall("FormatMessageA",
                                            reinterpret_cast<void*>(&FakeFormatMessageA));
    ASSERT_NE(original_, nullptr) << "the launcher code does not import FormatMessageA";
    format_call = FormatCall{};
  }

  void TearDown() override {
    if (original_ != nullptr) testing_support::HookSystemCall("FormatMessageA", original_);
  }

  std::string Print(const char* message, DWORD code) { return PrintedSystemError(message, code); }

  void* original_ = nullptr;
};

TEST_F(SystemTextTrim, OnlyTrailingLineEndsAreRemoved) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no system text
    size_t length;
    const char* line;
  };
#define WITH_LENGTH(s) s, sizeof(s) - 1
  static const Case kCases[] = {
      {"CR LF at the end", WITH_LENGTH("Access is denied.\r\n"), "M ([Error 5] Access is denied.)\n"},
      // Line ends inside the text belong to it.
      {"CR LF inside", WITH_LENGTH("first line\r\nsecond line\r\n"), "M ([Error 5] first line\r\nsecond line)\n"},
      // Any run of CR and LF in any order at the end goes, not just one pair.
      {"mixed run at the end", WITH_LENGTH("text\n\r\n\r\r"), "M ([Error 5] text)\n"},
      // Trimming stops at the first other character: a space before the CR LF stays.
      {"space before the line end", WITH_LENGTH("text \r\n"), "M ([Error 5] text )\n"},
      {"nothing to trim", WITH_LENGTH("text"), "M ([Error 5] text)\n"},
      // A text of line ends only becomes empty; the trim must not run before its start.
      {"line ends only", WITH_LENGTH("\r\n\r\n"), "M ([Error 5] )\n"},
      {"no system text", nullptr, 0, "M ([Error 5] )\n"},
  };
#undef WITH_LENGTH
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    format_call = FormatCall{};
    format_call.text = c.text;
    format_call.text_length = c.length;
    EXPECT_EQ(Print("M", 5), c.line);
    EXPECT_EQ(format_call.calls, 1);
  }
}

TEST(SystemText, IsTheSystemsOwnTextForTheCodeOnOneLine) {
  // The real FormatMessageA: the code is shown in signed decimal and followed by the
  // system's text for that very code, with its line end taken off.
  char* text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                                nullptr, ERROR_ACCESS_DENIED, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_GT(length, 0u) << "the system has no English text for ERROR_ACCESS_DENIED";
  std::string expected(text, length);
  LocalFree(text);
  while (!expected.empty() && (expected.back() == '\r' || expected.back() == '\n')) expected.pop_back();
  EXPECT_EQ(PrintedSystemError("Error, load DLL.", ERROR_ACCESS_DENIED), "Error, load DLL. ([Error 5] " + expected + ")\n");
  std::string status = PrintedSystemError("Error, load DLL.", 0xC0000135);
  EXPECT_EQ(status.rfind("Error, load DLL. ([Error -1073741515] ", 0), 0u) << status;
  EXPECT_EQ(status.find('\r'), std::string::npos) << status;
}

// Answers the fast-fail probe with "absent" and every other feature truthfully.
decltype(&IsProcessorFeaturePresent) original_feature_probe;
BOOL WINAPI NoFastFail(DWORD feature) { return feature == 23 ? FALSE : original_feature_probe(feature); }

TEST(AbnormalEnd, WithoutFastFailEndsWithExitCode3) {
  original_feature_probe = reinterpret_cast<decltype(original_feature_probe)>(testing_support::HookSystemCall("IsProcessorFeaturePresent", reinterpret_cast<void*>(&NoFastFail)));
  ASSERT_NE(original_feature_probe, nullptr) << "the launcher code does not import IsProcessorFeaturePresent";
  // A probe for any other feature would still be answered TRUE and end with 0xC0000409.
  EXPECT_EXIT(terminate_abnormally(), ::testing::ExitedWithCode(3), "");
  testing_support::HookSystemCall("IsProcessorFeaturePresent",
                              reinterpret_cast<void*>(original_feature_probe));
}

}  // namespace
