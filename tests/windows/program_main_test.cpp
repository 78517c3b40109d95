// A program (.exe) as the main entry: the launcher unpacks it and starts it itself, with
// the user's arguments, its own exit code passed on, its DLLs from the unpacked folder,
// and the folder removed afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "argument_cases.h"
#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::Field;
using testing_support::FixturePath;
using testing_support::LauncherPath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::RunLauncher;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

RunResult RunWith(const std::wstring& path, const std::wstring& temp, const std::wstring& arguments,
                  const std::wstring& current_directory = L"") {
  testing_support::LauncherRun run = testing_support::WithArguments(arguments);
  run.current_directory = current_directory;
  run.timeout_ms = 60000;
  return RunLauncher(path, temp, run);
}

// The unpacked folder of a run, from the program's own path ("self=").
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// A copy of the launcher name in a folder of its own with a decoy program_helper.dll
// beside it, and an empty temporary folder for its run.
struct DecoyCopy {
  std::wstring folder, launcher, temp;
};

DecoyCopy CopyBesideDecoy(const std::wstring& name) {
  DecoyCopy copy;
  std::wstring scratch = ScratchDirectory();
  copy.folder = scratch + L"\\app";
  copy.launcher = copy.folder + L"\\" + name + L".exe";
  copy.temp = scratch + L"\\temp";
  EXPECT_TRUE(CreateDirectoryW(copy.folder.c_str(), nullptr));
  EXPECT_TRUE(CopyFileW(LauncherPath(name).c_str(), copy.launcher.c_str(), FALSE));
  EXPECT_TRUE(CopyFileW(FixturePath(L"program_helper.dll").c_str(), (copy.folder + L"\\program_helper.dll").c_str(), FALSE));
  EXPECT_TRUE(CreateDirectoryW(copy.temp.c_str(), nullptr));
  return copy;
}

TEST(ProgramMain, ReceivesEveryArgumentUnchangedAfterItsOwnPath) {
  for (const wchar_t* name : {L"program_app", L"program_console", L"program_stored"}) {
    const std::wstring path = LauncherPath(name);
    for (const testing_support::ArgumentCase& row : testing_support::ArgumentCases()) {
      SCOPED_TRACE(std::string(Narrow(name)) + ": " + row.label);
      std::wstring temp = ScratchDirectory();
      RunResult result = RunWith(path, temp, std::wstring(L"print-self print-args ") + row.raw);
      ASSERT_FALSE(result.timed_out);
      // argv[0] is the unpacked program, not the launcher.
      std::string self = Field(result.out, "self");
      EXPECT_EQ(self.rfind(Narrow(temp) + "\\onefile_", 0), 0u) << self;
      EXPECT_EQ(self.substr(self.size() - 12), "\\program.exe");
      std::string expected = "argc=" + std::to_string(row.arguments.size() + 3) + "\nargv[0]=" + self +
                             "\nargv[1]=print-self\nargv[2]=print-args\n";
      for (size_t i = 0; i < row.arguments.size(); ++i) {
        expected += "argv[" + std::to_string(i + 3) + "]=" + Narrow(row.arguments[i]) + "\n";
      }
      EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_code, 0u);
      EXPECT_EQ(ListDirectory(temp), L"");
    }
  }
}

TEST(ProgramMain, TypedNameAndParentAreInItsEnvironment) {
  std::wstring temp = ScratchDirectory();
  testing_support::LauncherRun run = testing_support::WithArguments(L"print-env");
  run.typed_argv0 = L"program_app";
  run.current_directory = LauncherPath(L"program_app").substr(0, LauncherPath(L"program_app").find_last_of(L'\\'));
  RunResult result = RunLauncher(LauncherPath(L"program_app"), temp, run);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(Field(result.out, "ZORVEL_ORIGINAL_ARGV0"), "program_app");
  EXPECT_EQ(Field(result.out, "ZORVEL_ONEFILE_PARENT"), std::to_string(result.process_id));
  EXPECT_EQ(result.exit_code, 0u);
}

TEST(ProgramMain, ExitCodesPassOnWithAllTheirBits) {
  struct Row {
    const char* label;
    const wchar_t* arguments;
    DWORD code;
  };
  static const Row kRows[] = {
      {"success", L"exit 0", 0},
      {"failure", L"exit 1", 1},
      // Wine's Linux side would see 0: only the Windows side has all bits.
      {"above 255", L"exit 256", 256},
      {"a crash", L"crash", 0xC0000005},
      {"all bits set", L"exit 0xFFFFFFFF", 0xFFFFFFFF},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    std::wstring temp = ScratchDirectory();
    RunResult result = RunWith(LauncherPath(L"program_app"), temp, row.arguments);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, row.code);
    // The folder goes after a crash as after a clean end.
    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(ProgramMain, ItsDllComesFromTheUnpackedFolderNotFromBesideTheLauncher) {
  // A copy of the launcher with a decoy program_helper.dll beside it, started from that
  // folder: the one the program loads must still be the unpacked one.
  DecoyCopy copy = CopyBesideDecoy(L"program_app");
  ASSERT_FALSE(HasFailure()) << "the copy could not be set up";
  RunResult result = RunWith(copy.launcher, copy.temp, L"print-self", copy.folder);
  const std::wstring& temp = copy.temp;
  ASSERT_FALSE(result.timed_out);
  std::string self = Field(result.out, "self");
  EXPECT_EQ(Field(result.out, "helper"), FolderOf(self) + "\\program_helper.dll") << result.out;
  EXPECT_EQ(FolderOf(self).rfind(Narrow(temp), 0), 0u) << self;
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(ListDirectory(temp), L"");
}

TEST(ProgramMain, DllMissingFromThePackageIsNotTakenFromBesideTheLauncher) {
  // The DLL lies only beside the launcher; the user starts it from another folder. The
  // program's search (its own folder, the system's) does not include the launcher's
  // folder, so the loader refuses to start it.
  DecoyCopy copy = CopyBesideDecoy(L"program_no_helper");
  ASSERT_FALSE(HasFailure()) << "the copy could not be set up";
  RunResult result = RunWith(copy.launcher, copy.temp, L"print-self", copy.temp);
  const std::wstring& temp = copy.temp;
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.out.find("helper="), std::string::npos) << result.out;
  EXPECT_EQ(result.exit_code, 0xC0000135u) << "STATUS_DLL_NOT_FOUND expected";
  EXPECT_EQ(ListDirectory(temp), L"");
}

TEST(ProgramMain, StandardInputReachesTheApplicationThroughTheLauncher) {
  // Both main entry kinds and both forms: the launcher hands its standard input on.
  for (const wchar_t* name : {L"program_app", L"program_console", L"console_app"}) {
    SCOPED_TRACE(Narrow(name));
    std::wstring temp = ScratchDirectory();
    testing_support::LauncherRun run = testing_support::WithArguments(L"read-stdin");
    run.standard_input = "typed by the user\r\nsecond line";
    run.timeout_ms = 60000;
    RunResult result = RunLauncher(LauncherPath(name), temp, run);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "stdin=typed by the user\r\nsecond line\n");
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(ProgramMain, InCachedModeRunsFromTheKeptFolderAndPassesItsCodeOn) {
  // The first start unpacks into {TEMP}\cache\<digest>, the second uses that folder; both
  // times the program runs from it with its DLL, and its exit code reaches the user.
  std::wstring temp = ScratchDirectory();
  std::string first_folder;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    RunResult result = RunWith(LauncherPath(L"program_cached"), temp, L"print-self exit 0x80000007");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0x80000007u) << result.err;
    std::string folder = FolderOf(Field(result.out, "self"));
    EXPECT_EQ(folder.rfind(Narrow(temp) + "\\cache\\", 0), 0u) << folder;
    EXPECT_EQ(Field(result.out, "helper"), folder + "\\program_helper.dll");
    if (start == 0) first_folder = folder;
    EXPECT_EQ(folder, first_folder) << "the second start did not use the kept folder";
  }
  EXPECT_EQ(ListDirectory(temp), L"cache");
}

// What line_report.exe says about one start of it: its parent marker, its path, its
// command line, and its runtime's argument vector after argv[0] (the count and the
// "argv[i]=" lines from 1 on).
struct LineReport {
  std::string parent, self, line, arguments;
};

LineReport ParseLineReport(const std::string& out) {
  LineReport report;
  std::size_t parent_end = out.find('\n');
  std::size_t self_end = out.find('\n', parent_end + 1);
  std::size_t argc_at = out.rfind("\nargc=");
  if (out.compare(0, 7, "parent=") != 0 || self_end == std::string::npos || argc_at == std::string::npos ||
      out.compare(parent_end + 1, 5, "self=") != 0 || out.compare(self_end + 1, 5, "line=") != 0 ||
      argc_at < self_end + 6) {
    ADD_FAILURE() << "not a line report: " << out;
    return report;
  }
  report.parent = out.substr(7, parent_end - 7);
  report.self = out.substr(parent_end + 6, self_end - (parent_end + 6));
  report.line = out.substr(self_end + 6, argc_at - (self_end + 6));
  std::size_t argv0_end = out.find('\n', out.find("\nargv[0]=", argc_at) + 1);
  report.arguments = out.substr(argc_at + 1, out.find('\n', argc_at + 1) - argc_at) +
                     (argv0_end == std::string::npos ? "" : out.substr(argv0_end + 1));
  return report;
}

// The head the launcher gives the program's line: its path, quoted when it must be.
std::string QuotedForLine(const std::string& path) {
  return path.find_first_of(" \t\n\v\"") == std::string::npos ? path : "\"" + path + "\"";
}

struct TypedTail {
  const char* label;
  std::wstring tail;            // what follows the quoted program path on the typed line
  bool library_sample = false;  // also run through an instance in library mode
};

const std::vector<TypedTail>& TypedTails() {
  static const std::vector<TypedTail> cases = {
      {"doubled quote inside quotes", L" \"a\"\"b\"", true},
      {"quotes around part of a word", L" a\"b c\"d"},
      {"tab between arguments", L" x\ty", true},
      {"quote never closed", L" \"abc", true},
      {"doubled quotes outside quotes", L" a\"\"b \"\""},
      {"doubled quotes inside quotes with a space", L" \"a\"\"b c\" d"},
      {"backslashes before quotes", L" \"C:\\dir\\\\\" a\\\\\\\"b c\\\""},
      {"tab and several spaces as separators, spaces at the end", L"\t  a   b  "},
      {"empty argument", L" \"\" x"},
      {"nothing after the program", L"", true},
      {"only white space after the program", L"   "},
      {"non-ASCII", L" Gr\x00FC\x00DF" L"e \x65E5\x672C \xD83D\xDE00"},
      {"text right after the first argument's closing quote", L"x y", true},
  };
  return cases;
}

// Runs line_report.exe directly with tail after its quoted path, and checks that report,
// the packed program's, got the same tail after its own path and split it into the same
// arguments.
LineReport ExpectSameAsDirect(const std::string& packed_out, const std::wstring& tail) {
  const std::wstring direct_path = FixturePath(L"line_report.exe");
  RunResult direct = testing_support::RunProgram(direct_path, L"\"" + direct_path + L"\"" + tail);
  LineReport seen = ParseLineReport(packed_out);
  EXPECT_NE(seen.self, Narrow(direct_path)) << "the unpacked program ran, not the fixture itself";
  EXPECT_EQ(seen.line, QuotedForLine(seen.self) + Narrow(tail));
  EXPECT_EQ(seen.arguments, ParseLineReport(direct.out).arguments);
  return seen;
}

TEST(ProgramMain, GetsTheTypedLineAfterItsOwnPathUnchangedInBothModes) {
  // The launcher does not split the line for a program: whatever follows its own first
  // argument reaches the program byte for byte, so a program that splits by rules of its
  // own (or reads the line whole) sees what it sees when started directly.
  for (const wchar_t* name : {L"line_report_app", L"line_report_cached"}) {
    const std::wstring launcher = LauncherPath(name);
    std::wstring temp = ScratchDirectory();
    for (const TypedTail& c : TypedTails()) {
      SCOPED_TRACE(std::string(Narrow(name)) + ": " + c.label);
      RunResult packed = testing_support::RunProgram(launcher, L"\"" + launcher + L"\"" + c.tail,
                                                     testing_support::LauncherRunOptions(temp, 60000));
      ASSERT_FALSE(packed.timed_out);
      EXPECT_EQ(packed.exit_code, 0u) << packed.err;
      EXPECT_EQ(packed.err, "");
      ExpectSameAsDirect(packed.out, c.tail);
    }
  }
}

TEST(ProgramMain, AnInstanceInLibraryModeStartsItWithTheTypedLineToo) {
  // The program starts the launcher again while the parent runs (line_report --again):
  // that instance finds its parent, takes library mode (so the marker the program sees
  // is still the parent's) and starts the program itself, with the line it got after
  // its first argument. A sample of the typed lines: the rest is the same code.
  const std::wstring launcher = LauncherPath(L"line_report_app");
  std::wstring temp = ScratchDirectory();
  for (const TypedTail& c : TypedTails()) {
    if (!c.library_sample) continue;
    SCOPED_TRACE(c.label);
    RunResult packed = testing_support::RunProgram(launcher, L"\"" + launcher + L"\" --again" + c.tail,
                                                   testing_support::LauncherRunOptions(temp, 60000));
    ASSERT_FALSE(packed.timed_out);
    EXPECT_EQ(packed.exit_code, 0u) << packed.err;
    EXPECT_EQ(packed.err, "");
    LineReport seen = ExpectSameAsDirect(packed.out, c.tail);
    EXPECT_EQ(seen.parent, std::to_string(packed.process_id)) << "the second instance took parent mode";
  }
  EXPECT_EQ(ListDirectory(temp), L"");
}

}  // namespace
