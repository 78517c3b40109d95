// The launcher's payload path from the Windows side: header test, decode errors, and a
// first whole run.
#include <gtest/gtest.h>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::LauncherPath;
using testing_support::LauncherRunOptions;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// Runs a launcher with its temporary folder pointed at a scratch folder of the test.
RunResult RunNamed(const std::wstring& name, const std::wstring& temp, const std::wstring& arguments = L"") {
  return testing_support::RunLauncher(LauncherPath(name), temp, testing_support::WithArguments(arguments));
}

TEST(PayloadHeader, EachWrongByteStopsBeforeAnythingIsWritten) {
  static const wchar_t* const kLaunchers[] = {L"bad_header_0", L"bad_header_1", L"bad_header_2"};
  for (const wchar_t* name : kLaunchers) {
    SCOPED_TRACE(testing_support::Narrow(name));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunNamed(name, temp);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "Error, couldn't find attached data header.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(testing_support::ListDirectory(temp), L"");
  }
}

TEST(PayloadDecode, ReadingPastTheFrameEndsWithTheDecodeError) {
  // No end marker: the next name is asked for after the frame's last byte. Without a
  // trailer the input runs out exactly there; a wrong magic fails at the first call.
  static const wchar_t* const kLaunchers[] = {L"no_end_marker", L"no_end_no_trailer", L"damaged_frame"};
  for (const wchar_t* name : kLaunchers) {
    SCOPED_TRACE(testing_support::Narrow(name));
    RunResult result = RunNamed(name, ScratchDirectory());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 2u);
  }
}

TEST(WholeRun, BasicApplicationRunsAndLeavesNothing) {
  std::wstring temp = ScratchDirectory();
  RunResult result = RunNamed(L"basic_app", temp, L"use-helper read-file data\\info.txt exit 0x12345678");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("helper=probe helper 42\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("file=hello from data\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.exit_code, 0x12345678u);
  EXPECT_EQ(testing_support::ListDirectory(temp), L"");
}

}  // namespace
