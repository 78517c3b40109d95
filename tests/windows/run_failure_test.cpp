// in-process
// The run's one failure path: every status kind ends with its message and exit code, and
// the clean-up the run registered runs first, whichever kind it is.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "death_test_output.h"
#include "exit_status.h"
#include "fixture_paths.h"
#include "launcher/run_failure.h"
#include "launcher_state.h"
#include "target/cached/durable_files.h"

namespace {

using testing_support::Literal;
using testing_support::RouteStdoutToStderr;

// A code the system has a text for, so the line has all three parts.
constexpr DWORD kCode = ERROR_DISK_FULL;

struct Row {
  const char* label;
  run_status status;
  std::string pattern;  // the whole output, stdout routed to stderr
  bool abnormal;        // abnormal termination instead of exit code 2
};

// The system's part of a line with kCode: " ([Error 112] <its text>)".
std::string WithCode(const std::string& message) {
  return "^" + Literal(message + " ([Error 112] ") + ".+\\)\n$";
}

std::vector<Row> Rows() {
  static const wchar_t kPath[] = L"C:\\run\\sub\\file.txt";
  static const wchar_t kSpec[] = L"{NOPE}\\x";
  auto line = [](const std::string& text) { return "^" + Literal(text + "\n") + "$"; };
  return {
      {"no header", run_failed(RUN_STATUS_NO_HEADER), line("Error, couldn't find attached data header."), false},
      {"no memory", run_failed(RUN_STATUS_NO_MEMORY), line("Error, couldn't allocate memory."), false},
      {"damaged", run_failed(RUN_STATUS_DAMAGED), line("Error, couldn't decode attached data."), false},
      {"cut short", run_failed(RUN_STATUS_CUT_SHORT), line("Error, couldn't decode attached data."), false},
      {"no files", run_failed(RUN_STATUS_NO_FILES), line("Error, attached data holds no files."), false},
      {"open failed", run_failed_at(RUN_STATUS_OPEN_FAILED, kPath),
       line("Error, failed to open 'C:\\run\\sub\\file.txt' for writing."), false},
      {"write failed", run_failed_with_code(RUN_STATUS_WRITE_FAILED, kCode),
       WithCode("Error, couldn't unpack file to target path."), false},
      {"folder not made", run_failed_with_code(RUN_STATUS_FOLDER_NOT_MADE, kCode),
       WithCode("Error, couldn't create target directory."), false},
      {"launch failed", run_failed_with_code(RUN_STATUS_LAUNCH_FAILED, kCode), WithCode("Error, couldn't launch child"),
       false},
      {"load failed", run_failed_with_code(RUN_STATUS_LOAD_FAILED, kCode), WithCode("Error, load DLL."), false},
      {"no entry point", run_failed(RUN_STATUS_NO_ENTRY_POINT), line("Error, DLL entry point not found."), false},
      {"no handler", run_failed(RUN_STATUS_NO_HANDLER), line("Error, failed to register signal handler."), false},
      {"spec failed", run_failed_at(RUN_STATUS_SPEC_FAILED, kSpec), line("Error, couldn't runtime expand spec '{NOPE}\\x'."),
       true},
      {"path too long", run_failed(RUN_STATUS_PATH_TOO_LONG), "^$", true},
      {"stopped by a clean-up", run_failed(RUN_STATUS_STOPPED), "^$", false},
  };
}

// A folder the run made, with a file and a subfolder in it.
std::wstring MadeFolder(const std::wstring& scratch, std::string label) {
  for (char& unit : label) {
    if (unit == ' ' || unit == ',' || unit == '\'') unit = '_';
  }
  std::wstring folder = scratch + L"\\onefile_" + std::wstring(label.begin(), label.end());
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
  testing_support::WriteWholeFile(folder + L"\\sub\\data.txt", "data");
  return folder;
}

TEST(RunFailure, EachKindEndsWithItsMessageAndCode) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.label);
    testing_support::FreshRun();
    auto end = [&] {
      RouteStdoutToStderr();
      end_run(&testing_support::CurrentRun(), row.status);
    };
    if (row.abnormal) {
      EXPECT_EXIT(end(), ::testing::ExitedWithCode(testing_support::kAbnormalStatus), row.pattern);
    } else {
      EXPECT_EXIT(end(), ::testing::ExitedWithCode(2), row.pattern);
    }
  }
}

TEST(RunFailure, TheRegisteredCleanUpRunsForEveryKind) {
  const std::wstring scratch = testing_support::ScratchDirectory();
  struct Cleanup {
    const char* label;
    run_cleanup cleanup;
    bool deleted;
  };
  static const Cleanup kCleanups[] = {
      {"parent mode's folder", RUN_CLEANUP_RUN_FOLDER, true},
      {"cached mode's unfinished sibling", RUN_CLEANUP_UNFINISHED_SIBLING, true},
      // Library mode, and cached mode once its folder is in place: nothing of the run's
      // is deleted.
      {"nothing registered", RUN_CLEANUP_NONE, false},
  };
  for (const Cleanup& cleanup : kCleanups) {
    for (const Row& row : Rows()) {
      // The stop comes after a clean-up that already ran; it deletes nothing more.
      if (row.status.kind == RUN_STATUS_STOPPED) continue;
      std::string label = std::string(cleanup.label) + ", " + row.label;
      SCOPED_TRACE(label);
      std::wstring folder = MadeFolder(scratch, label);
      launcher_run& run = testing_support::FreshRun();
      testing_support::MarkFolderMade(folder);
      run.reader.started = true;
      run.cleanup = cleanup.cleanup;
      auto end = [&] {
        RouteStdoutToStderr();
        if (cleanup.cleanup == RUN_CLEANUP_UNFINISHED_SIBLING) begin_durable_writes();
        end_run(&run, row.status);
      };
      EXPECT_EXIT(end(), ::testing::ExitedWithCode(row.abnormal ? testing_support::kAbnormalStatus : 2u), "");
      EXPECT_EQ(testing_support::PathExists(folder), !cleanup.deleted);
    }
  }
}

}  // namespace
