// in-process
// Bytes after the archive's end marker inside the payload's frame: a forged or damaged
// payload that hides data there is damaged, however much follows, never a whole run.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "fixture_paths.h"
#include "launcher_state.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "test_payload.h"

namespace {

using onefile::Entry;
using testing_support::TextEntry;

run_status_kind ExtractKind(const std::string& payload, const std::wstring& target) {
  launcher_run& run = testing_support::FreshRun();
  testing_support::SetTestPayload(payload);
  run_status status = open_payload(&run.reader);
  if (!run_status_ok(status)) return status.kind;
  start_extraction(&run.extraction, &run.reader, target.c_str(), &run.made, run.main_entry_path);
  status = extract_payload(&run.extraction);
  close_payload(&run.reader);
  return status.kind;
}

TEST(ArchiveEnd, AnythingAfterTheEndMarkerInTheFrameIsDamage) {
  const std::vector<Entry> entries = {TextEntry("main.dll", "main"), TextEntry("sub\\data.txt", "data")};
  const std::string archive = onefile::BuildArchive(entries);
  struct Row {
    const char* label;
    std::string after;
    run_status_kind kind;
  };
  const Row kRows[] = {
      {"nothing", "", RUN_STATUS_OK},
      {"one byte", std::string(1, '\0'), RUN_STATUS_DAMAGED},
      {"another end marker", std::string(2, '\0'), RUN_STATUS_DAMAGED},
      {"another entry", onefile::BuildArchive({TextEntry("evil.dll", "evil")}), RUN_STATUS_DAMAGED},
      {"more than the decoder's window", std::string(300000, 'x'), RUN_STATUS_DAMAGED},
  };
  const std::wstring scratch = testing_support::ScratchDirectory();
  int at = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const std::string payload = onefile::WrapFrame(testing_support::CompressForTest(archive + row.after));
    EXPECT_EQ(ExtractKind(payload, scratch + L"\\run" + std::to_wstring(at++)), row.kind);
  }
}

}  // namespace
