// In-process tests run many launcher runs in one process: each makes a fresh run value,
// as run_launcher does once per process.
#pragma once

#include <string>
#include <vector>

#include "base/run_status.h"
#include "launcher/run.h"
#include "packer/payload_writer.h"

struct platform;

namespace testing_support {

// The run of the test process, made afresh (make_run) as a new process has it: no
// folder made, no main entry, no child, no clean-up begun or registered; the console
// handler and the session window clean up after it; its walk's directory cache is
// empty. Returns it; it stays the current run.
launcher_run& FreshRun(run_mode mode = RUN_MODE_PARENT, bool main_is_program = false);

// The run FreshRun made last (made on first use).
launcher_run& CurrentRun();

// Makes folder the one the current run made, as create_target_directory records it, so
// that a clean-up deletes it; recorded by table's form (nullptr: the table in use), the
// table in use staying as it was.
void MarkFolderMade(const std::wstring& folder, const struct platform* table = nullptr);

// What parent mode does with the payload on the current run: entries become the test
// payload, which is opened, extracted into folder and closed. Returns the first failure,
// or RUN_STATUS_OK.
run_status Extract(const std::wstring& folder, const std::vector<onefile::Entry>& entries);

// Extract, and a failure ends the process through the run's failure path (end_run), as
// the mode functions end it: its message, the clean-up the run registered, its exit code.
void ExtractOrEnd(const std::wstring& folder, const std::vector<onefile::Entry>& entries);

// The current run's reader opened on the test payload; a failure ends the process
// through end_run.
void OpenOrEnd();

// The current run's opened reader extracted into folder, as parent mode does; a failure
// ends the process through end_run.
void ExtractOpenedOrEnd(const std::wstring& folder);

// The status kind's name, for readable expectations.
std::string KindName(run_status_kind kind);

}  // namespace testing_support
