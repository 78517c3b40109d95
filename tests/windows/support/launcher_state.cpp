#include "launcher_state.h"

#include <cstdlib>
#include <cwchar>

#include "gtest/gtest.h"
#include "launcher/cleanup.h"
#include "launcher/run_failure.h"
#include "launcher/session_end.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "target/platform.h"
#include "test_payload.h"

namespace testing_support {

namespace {

// Static, as the launcher's own: the threads a test starts may outlive a test's scope.
launcher_run test_run;
bool test_run_made = false;

}  // namespace

launcher_run& FreshRun(run_mode mode, bool main_is_program) {
  directory_cache& cache = test_run.extraction.cache;
  for (int i = 0; i < cache.count; ++i) free(cache.directories[i]);
  make_run(&test_run, mode, main_is_program);
  test_run_made = true;
  set_console_run(&test_run);
  set_session_run(&test_run);
  return test_run;
}

launcher_run& CurrentRun() {
  if (!test_run_made) FreshRun();
  return test_run;
}

void MarkFolderMade(const std::wstring& folder, const struct platform* table) {
  ASSERT_LT(folder.size(), static_cast<std::size_t>(WIDE_PATH_CAPACITY));
  launcher_run& run = CurrentRun();
  wcscpy(run.made.path, folder.c_str());
  const struct platform* in_use = current_platform();
  if (table != nullptr) use_platform(table);
  remember_made_directory(&run.made);
  use_platform(in_use);
  run.made.made = true;
}

run_status Extract(const std::wstring& folder, const std::vector<onefile::Entry>& entries) {
  launcher_run& run = CurrentRun();
  SetTestPayload(MakeTestPayload(entries));
  run_status status = open_payload(&run.reader);
  if (run_status_ok(status)) {
    start_extraction(&run.extraction, &run.reader, folder.c_str(), &run.made, run.main_entry_path);
    status = extract_payload(&run.extraction);
  }
  close_payload(&run.reader);
  return status;
}

void ExtractOrEnd(const std::wstring& folder, const std::vector<onefile::Entry>& entries) {
  run_status status = Extract(folder, entries);
  if (!run_status_ok(status)) end_run(&CurrentRun(), status);
}

void OpenOrEnd() {
  run_status status = open_payload(&CurrentRun().reader);
  if (!run_status_ok(status)) end_run(&CurrentRun(), status);
}

void ExtractOpenedOrEnd(const std::wstring& folder) {
  launcher_run& run = CurrentRun();
  start_extraction(&run.extraction, &run.reader, folder.c_str(), &run.made, run.main_entry_path);
  run_status status = extract_payload(&run.extraction);
  if (!run_status_ok(status)) end_run(&run, status);
}

std::string KindName(run_status_kind kind) {
  switch (kind) {
    case RUN_STATUS_OK: return "ok";
    case RUN_STATUS_NO_HEADER: return "no header";
    case RUN_STATUS_NO_MEMORY: return "no memory";
    case RUN_STATUS_DAMAGED: return "damaged";
    case RUN_STATUS_CUT_SHORT: return "cut short";
    case RUN_STATUS_NO_FILES: return "no files";
    case RUN_STATUS_OPEN_FAILED: return "open failed";
    case RUN_STATUS_WRITE_FAILED: return "write failed";
    case RUN_STATUS_FOLDER_NOT_MADE: return "folder not made";
    case RUN_STATUS_LAUNCH_FAILED: return "launch failed";
    case RUN_STATUS_LOAD_FAILED: return "load failed";
    case RUN_STATUS_NO_ENTRY_POINT: return "no entry point";
    case RUN_STATUS_NO_HANDLER: return "no handler";
    case RUN_STATUS_STOPPED: return "stopped";
    case RUN_STATUS_SPEC_FAILED: return "spec failed";
    case RUN_STATUS_PATH_TOO_LONG: return "path too long";
  }
  return "kind " + std::to_string(static_cast<int>(kind));
}

}  // namespace testing_support
