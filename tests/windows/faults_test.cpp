// The fault campaign: launchers around damaged payloads each end in a documented way,
// within a time bound, writing nothing outside their one target directory; and many
// instances of one launcher started at once keep apart.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::LauncherPath;
using testing_support::LauncherRunOptions;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// A damaged payload must end long before this; a hang shows as timed_out.
constexpr DWORD kRunBoundMs = 30000;

RunResult RunFaulty(const std::wstring& name, const std::wstring& temp, const std::wstring& arguments,
                    const std::wstring& current_directory = L"") {
  testing_support::LauncherRun run = testing_support::WithArguments(arguments);
  run.current_directory = current_directory;
  run.timeout_ms = kRunBoundMs;
  return testing_support::RunLauncher(LauncherPath(name), temp, run);
}

// The documented endings. A row allows one or more: where a change lands in bytes that a
// decoder cannot check, what follows depends on the bytes and any documented end is right.
enum Ending : unsigned {
  kRuns = 1,          // the probe runs, exit 7, the target directory is deleted
  kDecodeError = 2,   // "Error, couldn't decode attached data.", exit 2
  kNoFiles = 4,       // "Error, attached data holds no files.", exit 2
  kAbnormal = 8,      // a bound overflows: 0xC0000409 and no message
  kOpenFailure = 16,  // "Error, failed to open '...' for writing.", exit 2
  kAnyEnd = kRuns | kDecodeError | kNoFiles | kAbnormal | kOpenFailure,
};

// Which ending a run took; 0 for none of them (a crash, a hang, a wrong message).
unsigned EndingOf(const RunResult& result) {
  if (result.timed_out) return 0;
  if (result.exit_code == 7 && result.out.empty() && result.err.empty()) return kRuns;
  if (result.exit_code == 0xC0000409u && result.out.empty() && result.err.empty()) return kAbnormal;
  if (result.exit_code != 2) return 0;
  if (result.out == "Error, couldn't decode attached data.\n" && result.err.empty()) return kDecodeError;
  if (result.out == "Error, attached data holds no files.\n" && result.err.empty()) return kNoFiles;
  const std::string open_head = "Error, failed to open '", open_tail = "' for writing.\n";
  if (result.out.empty() && result.err.size() > open_head.size() + open_tail.size() &&
      result.err.compare(0, open_head.size(), open_head) == 0 &&
      result.err.compare(result.err.size() - open_tail.size(), open_tail.size(), open_tail) == 0) {
    return kOpenFailure;
  }
  return 0;
}

// Checks that temp holds nothing but, after a fatal error, the one target directory.
void ExpectOnlyTargetDirectory(const std::wstring& temp, unsigned ending) {
  std::wstring listing = ListDirectory(temp);
  if (ending == kRuns) {
    EXPECT_EQ(listing, L"") << "a run deletes its target directory";
    return;
  }
  if (listing.empty()) return;
  EXPECT_EQ(listing.rfind(L"onefile_", 0), 0u) << Narrow(listing);
  EXPECT_EQ(listing.find(L','), std::wstring::npos) << "more than one entry: " << Narrow(listing);
}

struct FaultCase {
  const wchar_t* launcher;
  unsigned allowed;
};

// Each launcher holds the probe (compressed blocks) and 600000 bytes that do not compress
// (raw blocks, which hold bytes verbatim), see launchers_faults.cmake.
static const FaultCase kFaults[] = {
    {L"fault_intact", kRuns},
    // Header bytes: the reader stops before decoding.
    {L"bad_header_0", 0},
    {L"bad_header_2", 0},
    // Frame header: wrong magic, a reserved descriptor bit, a window over the limit.
    {L"damaged_frame", kDecodeError},
    {L"fault_frame_descriptor", kDecodeError},
    {L"fault_window_too_large", kDecodeError},
    // A smaller window than declared is still a valid frame that this content fits.
    {L"fault_window_smaller", kRuns},
    // First block header: the block type changes (compressed bytes then count as raw
    // content, whatever name that makes) or its size no longer matches.
    {L"fault_first_block_header", kAnyEnd & ~kRuns},
    {L"fault_first_block_size", kDecodeError},
    // A compressed block's data: the decoder has no checksum to notice a changed literal,
    // so the probe may run with a changed byte; any documented end, never a hang.
    {L"fault_compressed_data", kAnyEnd},
    // Raw block data, in the middle and in the last block: a changed byte of blob.bin,
    // the run is otherwise normal.
    {L"fault_raw_data", kRuns},
    {L"fault_last_block_data", kRuns},
    // The last block no longer says it is the last: the trailer is taken for a block.
    {L"fault_last_block_header", kDecodeError},
    // The trailer is never read.
    {L"fault_trailer_zero", kRuns},
    {L"fault_trailer_length", kRuns},
    // No end marker, a name that never ends, sizes beyond what follows: the frame runs
    // out while bytes are still needed.
    {L"no_end_marker", kDecodeError},
    {L"fault_endless_name", kDecodeError},
    {L"fault_size_too_large", kDecodeError},
    {L"fault_size_huge", kDecodeError},
    // A name of 1024 units does not fit the entry name buffer with its terminator.
    {L"fault_name_1024", kAbnormal},
};

TEST(Faults, EachDamagedPayloadEndsAsDocumentedAndWritesOnlyItsTargetDirectory) {
  for (const FaultCase& fault : kFaults) {
    SCOPED_TRACE(Narrow(fault.launcher));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunFaulty(fault.launcher, temp, L"exit 7");
    unsigned ending = EndingOf(result);
    if (fault.allowed == 0) {
      // The header rows: their own message, and not even a target directory.
      EXPECT_EQ(result.out, "Error, couldn't find attached data header.\n");
      EXPECT_EQ(result.exit_code, 2u);
      EXPECT_EQ(ListDirectory(temp), L"");
      continue;
    }
    EXPECT_NE(ending & fault.allowed, 0u) << "exit 0x" << std::hex << result.exit_code << " timed out "
                                           << result.timed_out << " out '" << result.out << "' err '"
                                           << result.err << "'";
    ExpectOnlyTargetDirectory(temp, ending);
  }
}

TEST(Faults, AFrameCutAtAnyLengthEndsWithoutAHang) {
  // The trailer stays behind the cut frame, so the decoder reads on into it.
  struct CutCase {
    const wchar_t* launcher;
    unsigned allowed;
  };
  static const CutCase kCuts[] = {
      // Inside the frame header: no valid frame (six bytes are the whole header).
      {L"fault_cut_0", kDecodeError},
      {L"fault_cut_1", kDecodeError},
      {L"fault_cut_3", kDecodeError},
      {L"fault_cut_4", kDecodeError},
      {L"fault_cut_5", kDecodeError},
      // The header whole, the trailer read as a block: what that block yields depends
      // on the trailer's length bytes.
      {L"fault_cut_6", kDecodeError | kNoFiles},
      // Inside the first block's header and data, and further on.
      {L"fault_cut_8", kDecodeError},
      {L"fault_cut_9", kDecodeError},
      {L"fault_cut_11", kDecodeError},
      {L"fault_cut_12", kDecodeError},
      {L"fault_cut_200", kDecodeError},
      {L"fault_cut_60000", kDecodeError},
      {L"fault_cut_m131075", kDecodeError},
      {L"fault_cut_m200", kDecodeError},
      {L"fault_cut_m4", kDecodeError},
      {L"fault_cut_m3", kDecodeError},
      {L"fault_cut_m2", kDecodeError},
      // The last raw block takes its missing bytes from the trailer: the zero byte ends
      // the end marker again (one byte cut), or the length's zero high bytes do (nine
      // cut); the launcher never looks past the end marker, so these runs are normal.
      {L"fault_cut_m1", kRuns},
      {L"fault_cut_m9", kRuns},
  };
  for (const CutCase& cut : kCuts) {
    SCOPED_TRACE(Narrow(cut.launcher));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunFaulty(cut.launcher, temp, L"exit 7");
    unsigned ending = EndingOf(result);
    EXPECT_NE(ending & cut.allowed, 0u) << "exit 0x" << std::hex << result.exit_code << " out '" << result.out
                                         << "' err '" << result.err << "'";
    ExpectOnlyTargetDirectory(temp, ending);
  }
}

TEST(Faults, ANameOf1023UnitsIsUnpackedRunsAndIsDeleted) {
  // Five levels of 200 letters and a file name: the longest name the buffer holds. The
  // shell cannot delete paths that long (Wine's then empties the current directory
  // instead), so the clean-up deletes them itself: the tree goes, and the current
  // directory, where a file stands as a witness, stays as it was.
  std::wstring scratch = ScratchDirectory();
  std::wstring temp = scratch + L"\\temp";
  std::wstring current = scratch + L"\\current";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(current.c_str(), nullptr));
  HANDLE witness = CreateFileW((current + L"\\witness.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(witness, INVALID_HANDLE_VALUE);
  CloseHandle(witness);
  RunResult result = RunFaulty(L"fault_name_1023", temp, L"exit 7", current);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 7u);
  EXPECT_EQ(ListDirectory(temp), L"") << "the deep tree outlived the run";
  EXPECT_EQ(ListDirectory(current), L"witness.txt");
}

TEST(Concurrency, ThirtyTwoInstancesStartedTogetherKeepApart) {
  constexpr int kInstances = 32;
  std::wstring temp = ScratchDirectory();
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<RunResult> results(kInstances);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    threads.emplace_back([&, i] {
      WaitForSingleObject(go, INFINITE);
      results[i] = RunFaulty(L"fault_intact", temp, L"print-main exit " + std::to_wstring(100 + i));
    });
  }
  SetEvent(go);
  for (auto& thread : threads) thread.join();
  CloseHandle(go);
  std::vector<std::string> mains;
  for (int i = 0; i < kInstances; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(results[i].timed_out);
    EXPECT_EQ(results[i].exit_code, static_cast<DWORD>(100 + i));
    EXPECT_EQ(results[i].err, "");
    mains.push_back(results[i].out);
  }
  std::sort(mains.begin(), mains.end());
  EXPECT_EQ(std::unique(mains.begin(), mains.end()), mains.end()) << "two instances shared a target directory";
  EXPECT_EQ(ListDirectory(temp), L"");
}

}  // namespace
