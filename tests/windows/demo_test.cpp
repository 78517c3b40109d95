// The packed demo application from the Windows side: what it prints about its arguments,
// the launcher's variables and the unpacked files, the exit code it picks, and that the
// unpacked folder is gone afterwards.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::ExecutableDirectory;
using testing_support::LauncherPath;
using testing_support::LauncherRunOptions;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// Runs a demo launcher with the given first argument and further arguments (already
// quoted), its temporary folder pointed at temp and no parent marker inherited.
RunResult RunDemo(const std::wstring& launcher, const std::wstring& temp, const std::wstring& argv0,
                  const std::wstring& arguments) {
  testing_support::LauncherRun run = testing_support::WithArguments(arguments);
  run.typed_argv0 = argv0;
  return testing_support::RunLauncher(LauncherPath(launcher), temp, run);
}

// The demo's "name=value" lines, in order; lines without "=" are left out.
std::vector<std::pair<std::string, std::string>> ParseLines(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  return lines;
}

// The value of the first line named key; "<no line>" when there is none.
std::string Value(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& key) {
  for (const auto& line : lines) {
    if (line.first == key) return line.second;
  }
  return "<no line>";
}

std::vector<std::string> Values(const std::vector<std::pair<std::string, std::string>>& lines,
                                const std::string& key) {
  std::vector<std::string> values;
  for (const auto& line : lines) {
    if (line.first == key) values.push_back(line.second);
  }
  return values;
}

std::wstring InheritedPath() {
  std::wstring value(32768, L'\0');
  DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

TEST(DemoApplication, SeesItsArgumentsVariablesFilesAndLibrary) {
  // Packed by the tests' payload forge, by onefile-pack build as a user packs it, and
  // so with the x86 branch filter.
  static const wchar_t* const kLaunchers[] = {L"demo_app", L"demo_packed", L"demo_filtered"};
  for (const wchar_t* launcher : kLaunchers) {
    SCOPED_TRACE(Narrow(launcher));
    std::wstring temp = ScratchDirectory();
    // A first argument that is not the launcher's path, one with a space and one outside
    // ASCII: the child must get the launcher's path first and the rest unchanged.
    RunResult result = RunDemo(launcher, temp, L"demo-nickname", L"\"two words\" \u00fcn\u00efcode --exit 7");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 7u);
    auto lines = ParseLines(result.out);
    SCOPED_TRACE(result.out);

    EXPECT_EQ(Value(lines, "argc"), "5");
    EXPECT_EQ(Value(lines, "argv[0]"), Narrow(LauncherPath(launcher)));
    EXPECT_EQ(Value(lines, "argv[1]"), "two words");
    EXPECT_EQ(Value(lines, "argv[2]"), "\xc3\xbcn\xc3\xaf" "code");
    EXPECT_EQ(Value(lines, "argv[3]"), "--exit");
    EXPECT_EQ(Value(lines, "argv[4]"), "7");

    // The default path spec uses {PID}, {TIME_US} and {RANDOM} but not {TIME}.
    std::string parent = Value(lines, "ZORVEL_ONEFILE_PARENT");
    std::string time_us = Value(lines, "ZORVEL_ONEFILE_TIME_US");
    std::string random = Value(lines, "ZORVEL_ONEFILE_RANDOM");
    EXPECT_EQ(parent, std::to_string(result.process_id));
    EXPECT_EQ(Value(lines, "ZORVEL_ONEFILE_START"), "<absent>");
    EXPECT_TRUE(AllDigits(time_us) && time_us.size() == 6) << time_us;
    EXPECT_EQ(random.size(), 11u) << random;
    EXPECT_EQ(Value(lines, "ZORVEL_ONEFILE_DIRECTORY"), Narrow(ExecutableDirectory() + L"\\launchers"));
    EXPECT_EQ(Value(lines, "ZORVEL_ORIGINAL_ARGV0"), "demo-nickname");

    // The unpacked folder is named from those same values, and everything the demo found
    // lies inside it: its own DLL, the imported greeter.dll and the data file.
    std::string folder = Narrow(temp) + "\\onefile_" + parent + "_" + time_us + "_" + random;
    EXPECT_EQ(Value(lines, "main_entry_path"), folder + "\\demo.dll");
    EXPECT_EQ(Values(lines, "  file"), (std::vector<std::string>{"data\\message.txt", "demo.dll", "greeter.dll"}));
    EXPECT_EQ(Value(lines, "greeter.dll"), folder + "\\greeter.dll");
    EXPECT_EQ(Value(lines, "greeting"), "Hello from greeter.dll");
    EXPECT_EQ(Value(lines, "data\\message.txt"),
              "This line was packed as data\\message.txt and read back from the unpacked folder.");
    EXPECT_EQ(Value(lines, "exit code"), "7");

    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(DemoApplication, ExitCodeComesFromItsCommandLine) {
  // The code must survive the whole road, child to parent to caller, in all 32 bits.
  struct Case {
    const char* name;
    const wchar_t* arguments;
    DWORD exit_code;
    const char* message;  // nullptr: the demo runs through and prints its report
  };
  static const Case kCases[] = {
      {"no --exit", L"", 0, nullptr},
      {"wider than 8 bits", L"--exit 256", 256, nullptr},
      {"all 32 bits, hexadecimal", L"--exit 0x12345678", 0x12345678, nullptr},
      {"negative wraps to unsigned", L"--exit -1", 0xFFFFFFFF, nullptr},
      {"largest unsigned", L"--exit 0xFFFFFFFF", 0xFFFFFFFF, nullptr},
      // A leading zero is still decimal, not octal.
      {"leading zero", L"--exit 010", 10, nullptr},
      {"last --exit wins", L"--exit 3 --exit 9", 9, nullptr},
      // Bad: nothing follows --exit.
      {"missing code", L"--exit", 64, "demo: --exit needs a code\n"},
      // Bad: not a number at all.
      {"letters", L"--exit abc", 64, "demo: --exit takes a 32-bit number, not \"abc\"\n"},
      // Bad: a number with something after it must not be cut to its digits.
      {"trailing text", L"--exit 7x", 64, "demo: --exit takes a 32-bit number, not \"7x\"\n"},
      // Bad: one past the unsigned 32-bit range must not wrap to 0.
      {"beyond 32 bits", L"--exit 0x100000000", 64,
       "demo: --exit takes a 32-bit number, not \"0x100000000\"\n"},
      // Bad: wcstoll would skip the space; the demo takes the number as written only.
      {"leading space", L"--exit \" 5\"", 64, "demo: --exit takes a 32-bit number, not \" 5\"\n"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    std::wstring temp = ScratchDirectory();
    RunResult result = RunDemo(L"demo_app", temp, L"demo", row.arguments);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_EQ(result.err, "");
    if (row.message != nullptr) {
      EXPECT_EQ(result.out, row.message);
    } else {
      EXPECT_EQ(Value(ParseLines(result.out), "exit code"), std::to_string(static_cast<int>(row.exit_code)));
    }
    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(DemoApplication, ImportOutsideTheUnpackedFolderIsNotTaken) {
  // demo_no_greeter lacks greeter.dll. A copy of it lies beside the launcher, in the
  // current directory and on PATH: a load that searched any of them would run an
  // application from files that were never packed.
  std::wstring temp = ScratchDirectory();
  std::wstring planted = temp + L"\\planted";
  std::wstring unpack = temp + L"\\unpack";
  ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(unpack.c_str(), nullptr));
  std::wstring launcher = planted + L"\\demo_no_greeter.exe";
  ASSERT_TRUE(CopyFileW(LauncherPath(L"demo_no_greeter").c_str(), launcher.c_str(), /* bFailIfExists */ TRUE));
  // The build puts the demo's greeter.dll two levels above the test executables.
  std::wstring greeter = ExecutableDirectory() + L"\\..\\..\\examples\\app\\greeter.dll";
  ASSERT_TRUE(CopyFileW(greeter.c_str(), (planted + L"\\greeter.dll").c_str(), /* bFailIfExists */ TRUE));

  RunOptions options = LauncherRunOptions(unpack);
  options.environment.push_back({L"PATH", planted + L";" + InheritedPath()});
  options.current_directory = planted;
  RunResult result = RunProgram(launcher, L"demo --exit 7", options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Error, load DLL. ", 0), 0u) << result.err;
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(ListDirectory(unpack), L"");
}

}  // namespace

namespace {

TEST(DemoConsoleExample, CountsWhatArrivesOnStandardInputAndPassesItsCodeOn) {
  std::wstring temp = testing_support::ScratchDirectory();
  testing_support::LauncherRun run = testing_support::WithArguments(L"--exit 300");
  run.standard_input = "one two\nthree\n";
  RunResult result = testing_support::RunLauncher(testing_support::LauncherPath(L"wordcount_packed"), temp, run);
  ASSERT_FALSE(result.timed_out);
  // A console program's text mode writes CR LF.
  EXPECT_EQ(result.out, "lines=2 words=3 bytes=14\r\nHello from greeter.dll\r\n");
  EXPECT_EQ(result.exit_code, 300u);
  EXPECT_EQ(testing_support::ListDirectory(temp), L"");
}

}  // namespace
