// in-process
// Cached mode's flush of each file before the rename that publishes the folder still
// happens where the flushing threads cannot all be made (a process out of memory or at
// its thread quota): the writer flushes what no thread takes, and a flush that fails
// still fails the unpack.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/capacities.h"
#include "death_test_output.h"
#include "fixture_paths.h"
#include "launcher/run_failure.h"
#include "launcher_state.h"
#include "payload/reader.h"
#include "system_call_hook.h"
#include "target/cached/cached_directory.h"
#include "target/platform.h"
#include "windows_form_levels.h"
#include "test_payload.h"

namespace {

using onefile::Entry;
using testing_support::HookSystemCall;
using testing_support::PathExists;
using testing_support::ScratchDirectory;
using testing_support::TextEntry;

using CreateThreadFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                             LPDWORD);
using FlushFunction = BOOL(WINAPI*)(HANDLE);
using MoveFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
CreateThreadFunction real_create_thread = nullptr;
FlushFunction real_flush = nullptr;
MoveFunction real_move = nullptr;

// Threads made before the rest are refused.
int threads_allowed = 0;
int threads_made = 0;
std::mutex lock;
int flushes = 0;
int flushes_at_rename = -1;
DWORD refused_flush = ERROR_SUCCESS;

HANDLE WINAPI LimitedCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                  LPVOID parameter, DWORD flags, LPDWORD id) {
  if (threads_made >= threads_allowed) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ++threads_made;
  return real_create_thread(security, stack, start, parameter, flags, id);
}

BOOL WINAPI CountedFlush(HANDLE file) {
  if (refused_flush != ERROR_SUCCESS) {
    SetLastError(refused_flush);
    return FALSE;
  }
  BOOL flushed = real_flush(file);
  std::lock_guard<std::mutex> hold(lock);
  flushes += flushed ? 1 : 0;
  return flushed;
}

BOOL WINAPI NotedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (flushes_at_rename < 0) flushes_at_rename = flushes;
  }
  return real_move(from, to, flags);
}

std::vector<Entry> Entries() {
  std::vector<Entry> entries = {TextEntry("main.dll", "main")};
  for (int i = 0; i < 60; ++i) {
    entries.push_back(TextEntry("data\\file" + std::to_string(i) + ".txt", "content " + std::to_string(i)));
  }
  return entries;
}

class DurableThreads : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    threads_allowed = GetParam();
    threads_made = 0;
    real_create_thread = testing_support::HookSystemCallAs("CreateThread", &LimitedCreateThread);
    real_flush = testing_support::HookSystemCallAs("FlushFileBuffers", &CountedFlush);
    real_move = testing_support::HookSystemCallAs("MoveFileExW", &NotedMove);
    ASSERT_NE(real_create_thread, nullptr);
    cache_ = ScratchDirectory() + L"\\cache";
    final_ = cache_ + L"\\0123456789abcdef0123456789abcdef";
  }
  void TearDown() override {
    for (const char* name : {"CreateThread", "FlushFileBuffers", "MoveFileExW"}) HookSystemCall(name, nullptr);
    use_platform(nullptr);
  }

  // One start of cached mode with the Windows table, which flushes each file; a failure
  // ends the process through the run's failure path.
  void Unpack() {
    launcher_run& run = testing_support::FreshRun();
    use_platform(&windows_platform);
    testing_support::SetTestPayload(testing_support::MakeTestPayload(Entries()));
    begin_cached_unpack(final_.c_str(), sibling_);
    run.cleanup = RUN_CLEANUP_UNFINISHED_SIBLING;
    testing_support::OpenOrEnd();
    testing_support::ExtractOpenedOrEnd(sibling_);
    close_payload(&run.reader);
    const wchar_t* used = nullptr;
    run_status status = finish_cached_unpack(final_.c_str(), sibling_, &run.made, &used);
    if (!run_status_ok(status)) end_run(&run, status);
    run.cleanup = RUN_CLEANUP_NONE;
  }

  std::wstring cache_;
  std::wstring final_;
  wchar_t sibling_[WIDE_PATH_CAPACITY] = {};
};

TEST_P(DurableThreads, EveryFileIsFlushedBeforeTheRename) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  flushes = 0;
  flushes_at_rename = -1;
  Unpack();
  EXPECT_TRUE(PathExists(final_ + L"\\data\\file59.txt"));
  EXPECT_EQ(flushes_at_rename, static_cast<int>(Entries().size()));
}

TEST_P(DurableThreads, AFlushThatFailsStillFailsTheUnpackAndPublishesNothing) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  refused_flush = ERROR_DISK_FULL;
  EXPECT_EXIT(
      {
        testing_support::RouteStdoutToStderr();
        Unpack();
      },
      ::testing::ExitedWithCode(2), "couldn't unpack file to target path");
  refused_flush = ERROR_SUCCESS;
  EXPECT_FALSE(PathExists(final_));
}

// No flushing thread at all, and fewer than the unpack would make.
INSTANTIATE_TEST_SUITE_P(ThreadsMade, DurableThreads, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("None") : std::string("One");
                         });

}  // namespace
