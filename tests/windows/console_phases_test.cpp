// in-process
// A console event in each phase of a parent run: before unpacking, while entries are
// written, while the child runs and while the main flow cleans up. The handler runs on a
// thread of its own, as the system would call it; in every phase nothing crashes, the
// child's handle is closed once, by the main flow, and once both clean-ups have run
// nothing of the target directory is left.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "death_test_output.h"
#include "fixture_paths.h"
#include "system_call_hook.h"
#include "launcher_state.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "base/system_calls.h"
#include "paths/own_path.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/deletion/cleanup_gate.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "target/platform.h"
#include "payload/reader.h"
#include "process_runner.h"
#include "test_payload.h"

namespace {

using onefile::Entry;
using testing_support::Extract;
using testing_support::ExtractOrEnd;
using testing_support::Literal;
using testing_support::RouteStdoutToStderr;
using testing_support::WriteWholeFile;
using testing_support::FixturePath;
using testing_support::HookSystemCallAs;
using testing_support::ListDirectory;
using testing_support::MakeTestPayload;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ScratchDirectory;
using testing_support::SetTestPayload;
using testing_support::TextEntry;

// The child of the current run started, as parent mode starts it.
void StartChild() {
  bool started = false;
  EXPECT_TRUE(run_status_ok(start_child(&testing_support::CurrentRun(), &started)));
}

// Upper bound of the test's own waits for the other thread, so a fault hangs no run.
constexpr DWORD kSignalBound = 30000;

std::atomic<DWORD> main_thread{0};
std::atomic<DWORD> handler_thread{0};

// Runs the handler for event on a thread of its own, as the system does, and waits until
// it has returned. Its result lands in handler_result.
std::atomic<BOOL> handler_result{TRUE};
void FireHandler(DWORD event) {
  std::thread thread([event] {
    handler_thread = GetCurrentThreadId();
    handler_result = console_control_handler(event);
    handler_thread = 0;
  });
  thread.join();
}

// --- Hooks on the launcher's system calls; each acts only when a test arms it. ---

using CreateFileWFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using CreateDirectoryWFunction = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WaitFunction = DWORD(WINAPI*)(HANDLE, DWORD);
using TerminateFunction = BOOL(WINAPI*)(HANDLE, UINT);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);
using CreateProcessWFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                             DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
using CommandLineFunction = LPWSTR(WINAPI*)(void);
using ShellOperationFunction = int(WINAPI*)(LPSHFILEOPSTRUCTW);
using ExitFunction = void(__cdecl*)(int);

CreateFileWFunction real_create_file;
CreateDirectoryWFunction real_create_directory;
WriteFileFunction real_write_file;
WaitFunction real_wait;
TerminateFunction real_terminate;
CloseHandleFunction real_close_handle;
CreateProcessWFunction real_create_process;
CommandLineFunction real_command_line;
ShellOperationFunction real_shell_operation;
ExitFunction real_exit;

// A deep unpack: when the main flow is about to create this directory, the handler
// starts on a thread of its own; the main flow goes on once the handler has stopped
// extraction, or (were it not stopped) once the handler is inside the shell's deletion.
std::wstring race_directory;
HANDLE race_handler_in_shell = nullptr;
HANDLE race_directory_made = nullptr;

// Unpacking: the event comes just before the first creation of this directory, just
// before the open of this entry path, or during the first write into the file opened at
// that path.
std::wstring event_before_directory;
std::wstring event_before_open;
std::wstring event_during_write;
HANDLE file_written_during_event = INVALID_HANDLE_VALUE;

BOOL WINAPI HookedCreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  if (!event_before_directory.empty() && event_before_directory == path) {
    event_before_directory.clear();
    FireHandler(CTRL_C_EVENT);
  }
  if (!race_directory.empty() && race_directory == path) {
    race_directory.clear();
    // Never joined: the main flow's exit ends the run, once the clean-up is done.
    std::thread([] {
      handler_thread = GetCurrentThreadId();
      handler_result = console_control_handler(CTRL_C_EVENT);
      handler_thread = 0;
    }).detach();
    for (DWORD waited = 0; waited < kSignalBound && !target_writes_stopped.load(); waited++) {
      if (real_wait(race_handler_in_shell, 1) == WAIT_OBJECT_0) break;
    }
    BOOL made = real_create_directory(path, attributes);
    SetEvent(race_directory_made);
    return made;
  }
  return real_create_directory(path, attributes);
}

HANDLE WINAPI HookedCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                DWORD disposition, DWORD flags, HANDLE model) {
  if (!event_before_open.empty() && event_before_open == path) {
    event_before_open.clear();
    FireHandler(CTRL_C_EVENT);
  }
  HANDLE file = real_create_file(path, access, share, attributes, disposition, flags, model);
  if (!event_during_write.empty() && event_during_write == path) {
    event_during_write.clear();
    file_written_during_event = file;
  }
  return file;
}

BOOL WINAPI HookedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (file != INVALID_HANDLE_VALUE && file == file_written_during_event) {
    file_written_during_event = INVALID_HANDLE_VALUE;
    FireHandler(CTRL_BREAK_EVENT);
  }
  return real_write_file(file, data, size, written, overlapped);
}

// The child phase: the main flow's unbounded wait and the handler's bounded one are
// signalled; the child can be let go as soon as the handler waits.
HANDLE main_waits_for_child = nullptr;
HANDLE child_release = nullptr;
bool release_child_when_handler_waits = false;
std::atomic<DWORD> handler_wait_timeout{0};
std::atomic<int> handler_terminations{0};
HANDLE child_handle = nullptr;
DWORD child_id = 0;
std::atomic<int> child_closes_by_main{0};
std::atomic<int> child_closes_by_handler{0};
std::atomic<int> child_closes_elsewhere{0};
std::atomic<bool> counting_closes{false};
const wchar_t* fake_command_line = nullptr;

DWORD WINAPI HookedWait(HANDLE handle, DWORD timeout) {
  DWORD thread = GetCurrentThreadId();
  if (thread == main_thread.load() && timeout == INFINITE && main_waits_for_child != nullptr) {
    SetEvent(main_waits_for_child);
  }
  if (thread == handler_thread.load()) {
    handler_wait_timeout = timeout;
    if (release_child_when_handler_waits) SetEvent(child_release);
  }
  return real_wait(handle, timeout);
}

BOOL WINAPI HookedTerminate(HANDLE process, UINT code) {
  if (GetCurrentThreadId() == handler_thread.load()) ++handler_terminations;
  return real_terminate(process, code);
}

BOOL WINAPI HookedCloseHandle(HANDLE handle) {
  // A value that another object took after the child's handle was closed is no close of
  // it; a second close of the child's own value fails, and counts.
  bool counted = counting_closes.load() && handle == child_handle;
  bool is_child = counted && GetProcessId(handle) == child_id;
  BOOL closed = real_close_handle(handle);
  if (counted && (is_child || !closed)) {
    DWORD thread = GetCurrentThreadId();
    if (thread == main_thread.load()) {
      ++child_closes_by_main;
    } else if (thread == handler_thread.load()) {
      ++child_closes_by_handler;
    } else {
      ++child_closes_elsewhere;
    }
  }
  return closed;
}

// The event comes right after the child's creation, before its handle is published; a
// duplicate of the handle lets the test read the child's end.
bool event_after_creation = false;
HANDLE created_child_copy = nullptr;

BOOL WINAPI HookedCreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
                                 LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags, LPVOID environment,
                                 LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  BOOL created = real_create_process(application, command_line, process_attributes, thread_attributes, inherit, flags,
                                     environment, directory, startup, information);
  if (created) {
    child_handle = information->hProcess;
    child_id = information->dwProcessId;
  }
  if (created && event_after_creation) {
    event_after_creation = false;
    DuplicateHandle(GetCurrentProcess(), information->hProcess, GetCurrentProcess(), &created_child_copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    FireHandler(CTRL_C_EVENT);
  }
  return created;
}

// The launcher rebuilds the child's command line from its own; the test's own is gtest's.
LPWSTR WINAPI HookedCommandLine(void) {
  return fake_command_line != nullptr ? const_cast<LPWSTR>(fake_command_line) : real_command_line();
}

// The main flow's clean-up: where, around its first deletion call, the handler's runs.
enum class Moment { kNone, kBeforeMainDeletion, kAfterMainDeletion, kAlongsideMainDeletion };
Moment handler_moment = Moment::kNone;
HANDLE handler_in_shell = nullptr;
HANDLE main_in_shell = nullptr;
std::atomic<int> shell_calls_by_main{0};
std::atomic<int> shell_calls_by_handler{0};

int WINAPI HookedShellOperation(LPSHFILEOPSTRUCTW request) {
  DWORD thread = GetCurrentThreadId();
  if (thread == handler_thread.load() && race_handler_in_shell != nullptr) {
    SetEvent(race_handler_in_shell);
    real_wait(race_directory_made, kSignalBound);
  }
  if (thread == handler_thread.load()) {
    if (++shell_calls_by_handler == 1 && handler_moment == Moment::kAlongsideMainDeletion) {
      SetEvent(handler_in_shell);
      real_wait(main_in_shell, kSignalBound);
    }
    return real_shell_operation(request);
  }
  if (thread != main_thread.load() || ++shell_calls_by_main != 1) return real_shell_operation(request);
  switch (handler_moment) {
    case Moment::kBeforeMainDeletion:
      FireHandler(CTRL_CLOSE_EVENT);
      return real_shell_operation(request);
    case Moment::kAfterMainDeletion: {
      int result = real_shell_operation(request);
      FireHandler(CTRL_CLOSE_EVENT);
      return result;
    }
    case Moment::kAlongsideMainDeletion: {
      // Both threads inside the shell's deletion of the same tree at once.
      std::thread thread([] {
        handler_thread = GetCurrentThreadId();
        handler_result = console_control_handler(CTRL_LOGOFF_EVENT);
        handler_thread = 0;
      });
      real_wait(handler_in_shell, kSignalBound);
      SetEvent(main_in_shell);
      int result = real_shell_operation(request);
      thread.join();
      return result;
    }
    case Moment::kNone:
      break;
  }
  return real_shell_operation(request);
}

// A fatal error's exit: the event arrives while the process ends.
bool event_at_exit = false;
void __cdecl HookedExit(int code) {
  if (event_at_exit) {
    event_at_exit = false;
    fflush(stdout);
    FireHandler(CTRL_C_EVENT);
    fputs("console handler ran\n", stderr);
  }
  real_exit(code);
}

void InstallHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  real_create_file = HookSystemCallAs("CreateFileW", &HookedCreateFileW);
  real_create_directory = HookSystemCallAs("CreateDirectoryW", &HookedCreateDirectoryW);
  real_write_file = HookSystemCallAs("WriteFile", &HookedWriteFile);
  real_wait = HookSystemCallAs("WaitForSingleObject", &HookedWait);
  real_terminate = HookSystemCallAs("TerminateProcess", &HookedTerminate);
  real_close_handle = HookSystemCallAs("CloseHandle", &HookedCloseHandle);
  real_create_process = HookSystemCallAs("CreateProcessW", &HookedCreateProcessW);
  real_command_line = HookSystemCallAs("GetCommandLineW", &HookedCommandLine);
  real_shell_operation = reinterpret_cast<ShellOperationFunction>(
      override_system_call("SHFileOperationW", reinterpret_cast<void*>(&HookedShellOperation)));
  real_exit = HookSystemCallAs("exit", &HookedExit);
}

class ConsolePhasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHooks();
    ASSERT_NE(real_create_file, nullptr);
    ASSERT_NE(real_create_directory, nullptr);
    ASSERT_NE(real_write_file, nullptr);
    ASSERT_NE(real_wait, nullptr);
    ASSERT_NE(real_terminate, nullptr);
    ASSERT_NE(real_close_handle, nullptr);
    ASSERT_NE(real_create_process, nullptr);
    ASSERT_NE(real_command_line, nullptr);
    ASSERT_NE(real_shell_operation, nullptr);
    ASSERT_NE(real_exit, nullptr);
    main_thread = GetCurrentThreadId();
    scratch_ = ScratchDirectory();
    target_ = scratch_ + L"\\onefile_target";
    testing_support::FreshRun();
    handler_result = TRUE;
  }

  void TearDown() override {
    event_before_directory.clear();
    event_before_open.clear();
    event_during_write.clear();
    file_written_during_event = INVALID_HANDLE_VALUE;
    handler_moment = Moment::kNone;
    fake_command_line = nullptr;
    counting_closes = false;
    release_child_when_handler_waits = false;
    event_at_exit = false;
    event_after_creation = false;
    race_directory.clear();
    main_thread = 0;
  }

  // The tree an unpack leaves, for the phases after unpacking.
  void MakeUnpackedTree() {
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub\\deeper").c_str(), nullptr));
    WriteWholeFile(target_ + L"\\probe.dll", "main");
    WriteWholeFile(target_ + L"\\sub\\data.txt", "data");
    WriteWholeFile(target_ + L"\\sub\\deeper\\more.txt", "more");
    testing_support::CurrentRun().reader.started = true;
    // The shell's calls tell which clean-up deleted: the Windows form's deletion makes them.
    testing_support::MarkFolderMade(target_, &windows_platform);
  }

  std::wstring scratch_;
  std::wstring target_;
};

TEST_F(ConsolePhasesTest, BeforeUnpackingAnEventDeletesNothing) {
  // Whatever stands at the target path before the unpack has begun is not the run's:
  // an event then, also one during the exit after a refused header, must leave it.
  struct Row {
    const char* label;
    bool at_exit;  // else right after registration, before the payload is opened
    const char* expected;
  };
  static const Row kRows[] = {
      {"after registration, before the header test", false, "Error, couldn't find attached data header.\n"},
      {"while the refused header's exit runs", true,
       "Error, couldn't find attached data header.\nconsole handler ran\n"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    WriteWholeFile(target_ + L"\\not-ours.txt", "stays");
    auto run = [&] {
      RouteStdoutToStderr();
      std::string payload = MakeTestPayload({TextEntry("probe.dll", "main")});
      payload[0] ^= 0x20;
      SetTestPayload(payload);
      if (row.at_exit) {
        event_at_exit = true;
      } else {
        FireHandler(CTRL_C_EVENT);
      }
      testing_support::OpenOrEnd();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), "^" + Literal(row.expected) + "$");
    EXPECT_EQ(ListDirectory(target_), L"not-ours.txt");
  }
}

TEST_F(ConsolePhasesTest, AnEventBeforeTheFirstEntryEndsWithoutNamingAFile) {
  // The event's clean-up has run before the unpack reached its first entry: no file was
  // tried and no folder made, so the run ends without a message that names one.
  auto run = [&] {
    RouteStdoutToStderr();
    SetTestPayload(MakeTestPayload({TextEntry("probe.dll", "main"), TextEntry("data.txt", "data")}));
    testing_support::OpenOrEnd();
    FireHandler(CTRL_C_EVENT);
    testing_support::ExtractOpenedOrEnd(target_);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), "^$");
  EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
}

TEST_F(ConsolePhasesTest, WhileUnpackingTheEventDeletesTheTreeAndTheNextOpenFails) {
  // The handler deletes the target directory under the main flow. The next entry's open
  // then fails with the documented message, and the main flow must not make the target
  // directory again on the way (it is cached): a new one would be left behind, and
  // without the owner-only access.
  struct Row {
    const char* label;
    std::vector<std::string> names;  // the entries; the last one's open fails
    const wchar_t* directory;        // the event comes before its creation, else before that open
  };
  static const Row kRows[] = {
      {"next entry directly in the target", {"probe.dll", "second.txt"}, nullptr},
      // Its folders are made after the event: only the cached target stops the climb.
      {"next entry in new subfolders", {"probe.dll", "sub\\deeper\\third.txt"}, L"\\sub\\deeper"},
      {"next entry in a subfolder already made", {"probe.dll", "sub\\a.txt", "sub\\b.txt"}, nullptr},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    std::vector<Entry> entries;
    for (const std::string& name : row.names) entries.push_back(TextEntry(name, "content of " + name));
    std::wstring last = target_ + L"\\" + std::wstring(row.names.back().begin(), row.names.back().end());
    auto run = [&] {
      if (row.directory != nullptr) {
        event_before_directory = target_ + row.directory;
      } else {
        event_before_open = last;
      }
      ExtractOrEnd(target_, entries);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
                "^" + Literal("Error, failed to open '" + Narrow(last) + "' for writing.\n") + "$");
    EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
  }
}

TEST_F(ConsolePhasesTest, AnEventDuringAWriteLeavesNothingOnceTheMainFlowHasCleanedUp) {
  // The entry being written is open without delete sharing, so the handler's clean-up
  // may be unable to remove it (and gives up after its retries); the main flow finishes
  // the entry and its own clean-up removes the rest.
  event_during_write = target_ + L"\\last.bin";
  EXPECT_TRUE(run_status_ok(Extract(target_, {TextEntry("probe.dll", "main"), TextEntry("sub\\data.txt", "data"),
                                              TextEntry("last.bin", std::string(100000, 'x'))})));
  EXPECT_EQ(handler_result.load(), FALSE);
  EXPECT_EQ(file_written_during_event, INVALID_HANDLE_VALUE) << "the event never came";
  cleanup_and_release(&testing_support::CurrentRun());
  EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
}

TEST_F(ConsolePhasesTest, WhileTheChildRunsTheHandleIsClosedOnceByTheMainFlow) {
  struct Row {
    const char* label;
    bool child_ends_in_grace;  // let go as soon as the handler waits, else it overstays
    DWORD exit_code;
    int terminations;
  };
  static const Row kRows[] = {
      {"child ends within the five seconds", true, 42, 0},
      // Terminated by the handler with code 0, which the main flow then reads.
      {"child overstays", false, 0, 1},
  };
  MakeUnpackedTree();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    if (!PathExists(target_)) MakeUnpackedTree();
    std::wstring release_name = L"onefile_phases_release_" + std::to_wstring(GetCurrentProcessId());
    child_release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    main_waits_for_child = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring waiter = FixturePath(L"run_waiter.exe");
    ASSERT_LT(waiter.size(), static_cast<std::size_t>(WIDE_PATH_CAPACITY));
    wcscpy(own_path_cache.plain, waiter.c_str());
    std::wstring command_line = L"launcher.exe " + release_name + L" 42";
    fake_command_line = command_line.c_str();
    release_child_when_handler_waits = row.child_ends_in_grace;
    handler_terminations = 0;
    handler_wait_timeout = 0;
    child_handle = nullptr;
    child_closes_by_main = child_closes_by_handler = child_closes_elsewhere = 0;
    counting_closes = true;

    std::thread handler([] {
      if (real_wait(main_waits_for_child, kSignalBound) != WAIT_OBJECT_0) return;
      handler_thread = GetCurrentThreadId();
      handler_result = console_control_handler(CTRL_CLOSE_EVENT);
      handler_thread = 0;
    });
    StartChild();
    DWORD code = wait_for_child(&testing_support::CurrentRun());
    handler.join();
    counting_closes = false;
    fake_command_line = nullptr;

    EXPECT_EQ(code, row.exit_code);
    EXPECT_EQ(handler_result.load(), FALSE);
    EXPECT_EQ(handler_wait_timeout.load(), 5000u);
    EXPECT_EQ(handler_terminations.load(), row.terminations);
    EXPECT_NE(child_handle, nullptr);
    EXPECT_EQ(child_closes_by_main.load(), 1);
    EXPECT_EQ(child_closes_by_handler.load(), 0);
    EXPECT_EQ(child_closes_elsewhere.load(), 0);
    AcquireSRWLockExclusive(&testing_support::CurrentRun().child.lock);
    EXPECT_EQ(testing_support::CurrentRun().child.process, nullptr);
    ReleaseSRWLockExclusive(&testing_support::CurrentRun().child.lock);
    EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));

    SetEvent(child_release);
    CloseHandle(child_release);
    CloseHandle(main_waits_for_child);
    main_waits_for_child = nullptr;
  }
  own_path_cache.plain[0] = L'\0';
}

TEST_F(ConsolePhasesTest, DuringTheMainFlowsCleanUpBothCleanUpsEndWithTheTreeGone) {
  struct Row {
    const char* label;
    Moment moment;
  };
  static const Row kRows[] = {
      {"handler's clean-up whole before the main flow's first deletion", Moment::kBeforeMainDeletion},
      {"handler's clean-up whole after the main flow's first deletion", Moment::kAfterMainDeletion},
      {"both threads inside the shell's deletion at once", Moment::kAlongsideMainDeletion},
  };
  handler_in_shell = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  main_in_shell = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    MakeUnpackedTree();
    handler_moment = row.moment;
    shell_calls_by_main = 0;
    shell_calls_by_handler = 0;
    handler_result = TRUE;
    cleanup_and_release(&testing_support::CurrentRun());
    handler_moment = Moment::kNone;
    EXPECT_EQ(handler_result.load(), FALSE);
    EXPECT_GE(shell_calls_by_handler.load(), 1) << "the handler's clean-up never ran";
    EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
  }
  CloseHandle(handler_in_shell);
  CloseHandle(main_in_shell);
}

TEST_F(ConsolePhasesTest, AnEventBetweenTheChildsCreationAndItsPublicationKeepsItFromEverRunning) {
  // The handler finds no child yet: it deletes the tree and returns, and the process
  // would end. The child must never run then; a child that did would hold its files
  // while they are deleted, or outlive the parent. As a witness, the waiter signals an
  // event as soon as it runs, and its release is already set, so a child that ran would
  // end with 42 at once.
  MakeUnpackedTree();
  std::wstring tag = std::to_wstring(GetCurrentProcessId());
  std::wstring release_name = L"onefile_unpublished_release_" + tag;
  std::wstring ran_name = L"onefile_unpublished_ran_" + tag;
  HANDLE release = CreateEventW(nullptr, TRUE, TRUE, release_name.c_str());
  HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, ran_name.c_str());
  std::wstring held = scratch_ + L"\\held.txt";
  WriteWholeFile(held, "opened by a child that runs");
  std::wstring waiter = FixturePath(L"run_waiter.exe");
  ASSERT_LT(waiter.size(), static_cast<std::size_t>(WIDE_PATH_CAPACITY));
  wcscpy(own_path_cache.plain, waiter.c_str());
  std::wstring command_line = L"launcher.exe " + release_name + L" 42 \"" + held + L"\" " + ran_name;
  fake_command_line = command_line.c_str();
  event_after_creation = true;
  created_child_copy = nullptr;
  handler_result = TRUE;

  StartChild();
  DWORD code = wait_for_child(&testing_support::CurrentRun());

  EXPECT_EQ(handler_result.load(), FALSE) << "the handler never ran";
  EXPECT_EQ(code, 0u) << "the child ran and ended on its own";
  ASSERT_NE(created_child_copy, nullptr);
  EXPECT_EQ(WaitForSingleObject(created_child_copy, kSignalBound), WAIT_OBJECT_0);
  DWORD child_code = 0xFFFFFFFF;
  GetExitCodeProcess(created_child_copy, &child_code);
  EXPECT_EQ(child_code, 0u);
  EXPECT_EQ(WaitForSingleObject(ran, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child ran";
  EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
  AcquireSRWLockExclusive(&testing_support::CurrentRun().child.lock);
  EXPECT_EQ(testing_support::CurrentRun().child.process, nullptr);
  ReleaseSRWLockExclusive(&testing_support::CurrentRun().child.lock);
  CloseHandle(created_child_copy);
  CloseHandle(release);
  CloseHandle(ran);
  fake_command_line = nullptr;
  own_path_cache.plain[0] = L'\0';
}

TEST_F(ConsolePhasesTest, ACtrlCDuringADeepUnpackLeavesNothingBehindTheWalk) {
  // The event comes as the main flow is about to make a folder of more than MAX_PATH
  // units under a short one. Were extraction not stopped, the folder would appear after
  // the handler's walk, just before its shell deletion, and Wine's shell would empty the
  // current directory instead. The folder being made is finished, the walk deletes it,
  // and the next file is not made: the run ends with its open failure.
  std::wstring witness = scratch_ + L"\\current";
  ASSERT_TRUE(CreateDirectoryW(witness.c_str(), nullptr));
  WriteWholeFile(witness + L"\\witness.txt", "still here");
  std::wstring short_folder = target_ + L"\\x";
  ASSERT_LT(short_folder.size() + 2, static_cast<std::size_t>(MAX_PATH - 12));
  std::size_t name_length = MAX_PATH + 10 - short_folder.size() - 1;
  ASSERT_LE(name_length, 240u);
  std::string long_name(name_length, 'd');
  std::wstring long_folder = short_folder + L"\\" + std::wstring(long_name.begin(), long_name.end());
  std::wstring refused = long_folder + L"\\f.txt";
  auto run = [&] {
    RouteStdoutToStderr();
    SetCurrentDirectoryW(witness.c_str());
    race_handler_in_shell = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    race_directory_made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    race_directory = long_folder;
    ExtractOrEnd(target_, {TextEntry("probe.dll", "main"), TextEntry("x\\a.txt", "short"),
                           TextEntry("x\\" + long_name + "\\f.txt", "deep"), TextEntry("z.txt", "after")});
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2),
              "^" + Literal("Error, failed to open '" + Narrow(refused) + "' for writing.\n") + "$");
  EXPECT_EQ(ListDirectory(witness), L"witness.txt");
  EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
}

}  // namespace
