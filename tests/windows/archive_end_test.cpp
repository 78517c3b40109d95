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

// Returns the kind of the first step that fails, opening or extraction, so a row passes whichever
// of the two reports the damage. The payload has to be set before open_payload, which is handed
// only the reader.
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
    // A std::string because some rows append zero bytes, which a plain C string would lose.
    std::string after;
    run_status_kind kind;
  };
  // The empty row is the control: it shows that the archive itself extracts, so the other rows
  // fail only because of what was appended.
  const Row kRows[] = {
      {"nothing", "", RUN_STATUS_OK},
      {"one byte", std::string(1, '\0'), RUN_STATUS_DAMAGED},
      {"another end marker", std::string(2, '\0'), RUN_STATUS_DAMAGED},
      {"another entry", onefile::BuildArchive({TextEntry("evil.dll", "evil")}), RUN_STATUS_DAMAGED},
      {"more than the decoder's window", std::string(300000, 'x'), RUN_STATUS_DAMAGED},
  };
  // An archive that ends exactly where the decoder's output window does, so that what
  // follows is decoded only after the end marker was read.
  std::string content(PAYLOAD_OUTPUT_WINDOW_SIZE, 'c');
  std::string filling = onefile::BuildArchive({TextEntry("main.dll", content)});
  // Trims the content by what the archive adds around it. With a window of 1000 bytes and 60
  // added, filling is 1060, the content shrinks to 940 and the rebuilt archive is exactly 1000.
  content.resize(content.size() - filling.size() % PAYLOAD_OUTPUT_WINDOW_SIZE);
  const std::string window_sized = onefile::BuildArchive({TextEntry("main.dll", content)});
  // If the added size changed with the content's length, the rows below would miss the window's
  // edge and still pass, so stop here.
  ASSERT_EQ(window_sized.size() % PAYLOAD_OUTPUT_WINDOW_SIZE, 0u);
  const Row kWindowRows[] = {
      {"nothing, the archive filling the window", "", RUN_STATUS_OK},
      {"one byte after an archive filling the window", std::string(1, '\0'), RUN_STATUS_DAMAGED},
      {"a window more after an archive filling it", std::string(PAYLOAD_OUTPUT_WINDOW_SIZE, 'x'),
       RUN_STATUS_DAMAGED},
  };
  const std::wstring scratch = testing_support::ScratchDirectory();
  // Shared by both loops, so each row extracts into its own folder: run0 to run2 here, run3 to
  // run7 below.
  int at = 0;
  for (const Row& row : kWindowRows) {
    SCOPED_TRACE(row.label);
    const std::string payload = onefile::WrapFrame(testing_support::CompressForTest(window_sized + row.after));
    EXPECT_EQ(ExtractKind(payload, scratch + L"\\run" + std::to_wstring(at++)), row.kind);
  }
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    // The extra bytes are joined before compression, which puts them inside the archive's own
    // frame rather than behind it.
    const std::string payload = onefile::WrapFrame(testing_support::CompressForTest(archive + row.after));
    EXPECT_EQ(ExtractKind(payload, scratch + L"\\run" + std::to_wstring(at++)), row.kind);
  }
}

}  // namespace
