// The payload reader on payloads the test builds itself: requests across the 128 KiB
// output window, frames it must accept, and the ways reading must fail, as damage or as
// an intact frame cut short.
// in-process
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>
// For ZSTD_getFrameHeader: the test reads back the window a frame declares.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iat_hook.h"
#include "launcher_state.h"
#include "payload/reader.h"
#include "test_payload.h"

namespace {

constexpr std::size_t kWindow = PAYLOAD_OUTPUT_WINDOW_SIZE;

using testing_support::KindName;

// Exit codes that tell a death test's ending apart.
constexpr UINT kHungExitCode = 99;
constexpr UINT kAllocatedExitCode = 77;

// How long a failing read may take before it counts as a hang; generous, since a
// correct one ends after a few decoder calls.
constexpr DWORD kHangBoundMs = 20000;

// The reader of the test process, closed; static, as the launcher's run is.
payload_reader reader;

// Noise and runs alternate, so the frame holds raw, RLE and compressed blocks and the
// decoder's outputs vary in length; noise makes a misplaced byte show.
std::string MixedBytes(std::size_t size) {
  std::string out;
  out.reserve(size + 70000);
  std::uint32_t state = 0x2545F491;
  while (out.size() < size) {
    std::size_t noise = 9000 + out.size() % 41000;
    for (std::size_t i = 0; i < noise; ++i) {
      state = state * 1664525u + 1013904223u;
      out.push_back(static_cast<char>(state >> 24));
    }
    out.append(3000 + out.size() % 23000, static_cast<char>(out.size() & 0xFF));
    for (int i = 0; i < 300; ++i) out += "entry " + std::to_string(out.size()) + "; ";
  }
  out.resize(size);
  return out;
}

using testing_support::FrameOptions;

std::string Compress(const std::string& data, const FrameOptions& options) {
  return testing_support::CompressFrame(data, options);
}

std::string Compress(const std::string& data) { return Compress(data, FrameOptions{}); }

// Header, frame and, unless left out, the trailer.
std::string Stored(const std::string& frame, bool trailer = true) {
  return trailer ? onefile::WrapFrame(frame) : "QFY" + frame;
}

std::string Flipped(std::string bytes, std::size_t offset) {
  bytes[offset] = static_cast<char>(~bytes[offset]);
  return bytes;
}

// Reads size bytes from the open reader with requests of the given lengths in turn,
// over and over; the last one is cut to what remains. Lengths of 0 are issued as such.
std::string ReadInRequests(std::size_t size, const std::vector<std::size_t>& lengths) {
  std::string out(size, '\0');
  std::size_t done = 0;
  for (std::size_t i = 0; done < size; ++i) {
    std::size_t length = std::min(lengths[i % lengths.size()], size - done);
    EXPECT_TRUE(run_status_ok(read_payload(&reader, &out[0] + done, length))) << "at " << done;
    done += length;
  }
  return out;
}

// Where got first differs from want, for a readable failure on large buffers.
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "none";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "at byte " + std::to_string(i) + " of " + std::to_string(want.size());
}

// Ends the process with kHungExitCode once kHangBoundMs have passed, so a reader stuck
// in its loop shows as a wrong exit code instead of a stuck run.
void StartHangGuard() {
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        Sleep(kHangBoundMs);
        ExitProcess(kHungExitCode);
      },
      nullptr, 0, nullptr);
  CloseHandle(thread);
}

TEST(PayloadReader, RequestsAcrossTheWindowReturnEveryByteInOrder) {
  // Five windows and an odd tail.
  const std::string data = MixedBytes(5 * kWindow + 12345);
  const std::string payload = Stored(Compress(data));
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
  };
  static const Case kCases[] = {
      // After one byte every fourth 32 KiB request straddles the end of a decoder output.
      {"one byte, then 32 KiB slices", {1, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768}},
      {"name, size and content slices like the extraction", {2, 2, 2, 8, 32768, 32768, 4711, 2, 8, 1}},
      {"one short of the window, then two", {kWindow - 1, 2}},
      {"exactly the window", {kWindow}},
      {"one past the window", {kWindow + 1}},
      {"primes", {7919, 3, 104729, 65537}},
      {"zero-byte requests between others", {0, 5, 0, 32768, 0, 0, 131}},
      {"everything at once", {SIZE_MAX}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_support::SetTestPayload(payload);
    ASSERT_TRUE(run_status_ok(open_payload(&reader)));
    std::string got = ReadInRequests(data.size(), c.lengths);
    EXPECT_TRUE(got == data) << "first difference " << FirstDifference(got, data);
    // Having read to the stream's very end, a request for nothing still finds nothing wrong.
    EXPECT_TRUE(run_status_ok(read_payload(&reader, nullptr, 0)));
    close_payload(&reader);
  }
}

TEST(PayloadReader, AcceptsEveryFrameWithinTheDecodersDefaultLimits) {
  const std::string data = MixedBytes(3 * kWindow + 999);
  struct Case {
    const char* name;
    FrameOptions frame;
    bool trailer;
    std::size_t request;
  };
  static const Case kCases[] = {
      {"small window", {10, false, false, 3}, true, 32768},
      {"content checksum", {27, true, false, 3}, true, 32768},
      {"content size declared", {27, false, true, 3}, true, 32768},
      {"high level", {27, true, false, 19}, true, 32768},
      // Without a trailer the input runs out with the frame's last byte.
      {"no trailer, one request", {27, false, false, 3}, false, SIZE_MAX},
      {"no trailer, small window, one request", {10, true, false, 3}, false, SIZE_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_support::SetTestPayload(Stored(Compress(data, c.frame), c.trailer));
    ASSERT_TRUE(run_status_ok(open_payload(&reader)));
    std::string got = ReadInRequests(data.size(), {c.request});
    EXPECT_TRUE(got == data) << "first difference " << FirstDifference(got, data);
    close_payload(&reader);
  }
}

TEST(PayloadReader, ReopenAfterCloseStartsOnTheNewPayload) {
  // The first reader leaves decoded bytes pending in its window; none may leak into the
  // second payload's stream.
  const std::string first = MixedBytes(2 * kWindow);
  const std::string second = std::string(kWindow + 3, 'B') + MixedBytes(1000);
  testing_support::SetTestPayload(Stored(Compress(first)));
  ASSERT_TRUE(run_status_ok(open_payload(&reader)));
  EXPECT_TRUE(reader.started.load());
  EXPECT_EQ(ReadInRequests(1000, {1000}), first.substr(0, 1000));
  close_payload(&reader);

  testing_support::SetTestPayload(Stored(Compress(second)));
  ASSERT_TRUE(run_status_ok(open_payload(&reader)));
  std::string got = ReadInRequests(second.size(), {32768});
  EXPECT_TRUE(got == second) << "first difference " << FirstDifference(got, second);
  close_payload(&reader);
}

TEST(PayloadReader, ZeroByteRequestTouchesNeitherDecoderNorDestination) {
  // Not a frame at all: the first decoder call fails.
  testing_support::SetTestPayload("QFY" + std::string(64, '\xFF'));
  ASSERT_TRUE(run_status_ok(open_payload(&reader)));
  std::string guard(16, '\xAA');
  EXPECT_TRUE(run_status_ok(read_payload(&reader, &guard[0], 0)));
  EXPECT_TRUE(run_status_ok(read_payload(&reader, nullptr, 0)));
  EXPECT_EQ(guard, std::string(16, '\xAA'));
  // The same payload does fail as soon as one byte is asked for.
  EXPECT_EQ(KindName(read_payload(&reader, &guard[0], 1).kind), KindName(RUN_STATUS_DAMAGED));
  close_payload(&reader);
}

TEST(PayloadReader, EveryWayOfRunningOutFailsAsDamageOrAsAnIntactFrameCutShort) {
  const std::string data = MixedBytes(2 * kWindow + 777);
  const std::string whole_windows = MixedBytes(2 * kWindow);
  const std::string frame = Compress(data);
  const std::string checked = Compress(data, {27, true, false, 3});
  std::string too_wide = Compress(data, {28, false, false, 3});
  ZSTD_frameHeader header{};
  ASSERT_EQ(ZSTD_getFrameHeader(&header, too_wide.data(), too_wide.size()), 0u);
  ASSERT_EQ(header.windowSize, 1ull << 28) << "the frame must declare the wider window";
  struct Case {
    const char* name;
    std::string payload;
    std::size_t readable;  // read first, and expected to succeed
    std::size_t request;   // then this request must fail
    run_status_kind kind;  // as this
  };
  const Case cases[] = {
      // The decoder takes the trailer for a further frame, which can never be one.
      {"one byte past the end, trailer follows", Stored(frame), data.size(), 1, RUN_STATUS_CUT_SHORT},
      {"past the end within the request of the last bytes", Stored(frame), 0, data.size() + 1, RUN_STATUS_CUT_SHORT},
      // The input runs out exactly at the frame's end: no trailer where the frame ends
      // is not the payload's shape, so it counts as damage.
      {"one byte past the end, no trailer", Stored(frame, false), data.size(), 1, RUN_STATUS_DAMAGED},
      // The last call filled the window, so one more call is due; it yields nothing.
      {"past the end of whole windows, no trailer", Stored(Compress(whole_windows), false), whole_windows.size(), 1, RUN_STATUS_DAMAGED},
      {"frame cut in half, no trailer", Stored(frame.substr(0, frame.size() / 2), false), 0, data.size(), RUN_STATUS_DAMAGED},
      {"frame cut in half, trailer follows", Stored(frame.substr(0, frame.size() / 2)), 0, data.size(), RUN_STATUS_DAMAGED},
      {"wrong frame magic", Stored(Flipped(frame, 0)), 0, 1, RUN_STATUS_DAMAGED},
      // One frame only: the decoder would go on into a further frame, and pass over a
      // skippable one to read what follows it.
      {"the data goes on in a second frame", Stored(frame + Compress("more")), data.size(), 1, RUN_STATUS_DAMAGED},
      {"a skippable frame first", Stored(std::string("\x50\x2A\x4D\x18\x02\0\0\0ab", 10) + frame), 0, 1, RUN_STATUS_DAMAGED},
      // The decoder verifies a checksum that the frame carries.
      {"content checksum wrong", Stored(Flipped(checked, checked.size() - 1)), 0, data.size(), RUN_STATUS_DAMAGED},
      // Over the decoder's default window limit (log 27).
      {"window log 28", Stored(too_wide), 0, 1, RUN_STATUS_DAMAGED},
  };
  // A reader stuck in its loop ends the test process with kHungExitCode.
  StartHangGuard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SetTestPayload(c.payload);
    std::string buffer(std::max(c.readable, c.request), '\0');
    ASSERT_TRUE(run_status_ok(open_payload(&reader)));
    EXPECT_TRUE(run_status_ok(read_payload(&reader, &buffer[0], c.readable)));
    EXPECT_EQ(KindName(read_payload(&reader, &buffer[0], c.request).kind), KindName(c.kind));
    close_payload(&reader);
  }
}

// The allocator of the launcher code linked into this executable, watched while armed.
enum class Allocation { kEndsProcess, kFailsFirst, kFailsSecond };
Allocation allocation_mode;
bool allocation_armed;
int allocation_count;
decltype(&malloc) real_malloc;
decltype(&calloc) real_calloc;

// True when the armed allocation is to fail; ends the process in kEndsProcess mode.
bool AllocationFails() {
  if (!allocation_armed) return false;
  ++allocation_count;
  switch (allocation_mode) {
    case Allocation::kEndsProcess:
      ExitProcess(kAllocatedExitCode);
    case Allocation::kFailsFirst:
      return allocation_count == 1;
    case Allocation::kFailsSecond:
      return allocation_count == 2;
  }
  return false;
}
void* WatchedMalloc(std::size_t size) { return AllocationFails() ? nullptr : real_malloc(size); }
void* WatchedCalloc(std::size_t count, std::size_t size) {
  return AllocationFails() ? nullptr : real_calloc(count, size);
}


TEST(PayloadReader, OpenFailuresAllocateAndStartNothingFurther) {
  struct Case {
    const char* name;
    const char* header;
    Allocation mode;
    run_status_kind kind;
  };
  static const Case kCases[] = {
      // A wrong header byte must stop the open before its first allocation (which
      // would end the process with kAllocatedExitCode).
      {"first byte wrong", "XFY", Allocation::kEndsProcess, RUN_STATUS_NO_HEADER},
      {"second byte wrong", "QXY", Allocation::kEndsProcess, RUN_STATUS_NO_HEADER},
      {"third byte wrong", "QFZ", Allocation::kEndsProcess, RUN_STATUS_NO_HEADER},
      {"kind letter in lower case", "QFy", Allocation::kEndsProcess, RUN_STATUS_NO_HEADER},
      // Either allocation failing is the memory failure, before started is set.
      {"output window not allocated", "QFY", Allocation::kFailsFirst, RUN_STATUS_NO_MEMORY},
      {"decoding context not allocated", "QFY", Allocation::kFailsSecond, RUN_STATUS_NO_MEMORY},
  };
  real_malloc = reinterpret_cast<decltype(&malloc)>(
      testing_support::HookImport("msvcrt.dll", "malloc", reinterpret_cast<void*>(&WatchedMalloc)));
  real_calloc = reinterpret_cast<decltype(&calloc)>(
      testing_support::HookImport("msvcrt.dll", "calloc", reinterpret_cast<void*>(&WatchedCalloc)));
  ASSERT_NE(real_malloc, nullptr);
  ASSERT_NE(real_calloc, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_support::SetTestPayload(std::string(c.header) + Compress("x"));
    payload_reader fresh{};
    allocation_mode = c.mode;
    allocation_count = 0;
    allocation_armed = true;
    run_status status = open_payload(&fresh);
    allocation_armed = false;
    EXPECT_EQ(KindName(status.kind), KindName(c.kind));
    EXPECT_FALSE(fresh.started.load());
    close_payload(&fresh);
  }
  // Control: with the right header the watch does see the reader allocate.
  testing_support::SetTestPayload("QFY" + Compress("x"));
  EXPECT_EXIT(
      {
        payload_reader fresh{};
        allocation_mode = Allocation::kEndsProcess;
        allocation_count = 0;
        allocation_armed = true;
        open_payload(&fresh);
        ExitProcess(0);
      },
      ::testing::ExitedWithCode(kAllocatedExitCode), "");
  testing_support::HookImport("msvcrt.dll", "malloc", reinterpret_cast<void*>(real_malloc));
  testing_support::HookImport("msvcrt.dll", "calloc", reinterpret_cast<void*>(real_calloc));
}

}  // namespace
