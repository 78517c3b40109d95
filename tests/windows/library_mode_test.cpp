// in-process
// A whole run in library mode inside the test process: with a live instance of this
// executable as parent, the run loads the main entry from the parent's target directory
// and returns run_code's result, and writes nothing, creates nothing and registers no
// console handler on the way.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <stdlib.h>
#include <string>

#include "fixture_paths.h"
#include "system_call_hook.h"
#include "launcher/run_sequence.h"
#include "process_runner.h"
#include "same_image_instance.h"
#include "test_payload.h"

namespace {

using testing_support::HookSystemCall;

// Totals of the calls made through the replacements below. Nothing resets them, so they serve one
// run per process; being atomic, they stay right if hooked calls come from several threads.
std::atomic<int> directories_created{0};
std::atomic<int> files_opened_for_writing{0};
std::atomic<int> writes{0};
std::atomic<int> handlers_registered{0};
std::atomic<int> processes_created{0};
// Each pointer is null until the matching Hook call returns the function that was replaced. The
// replacements call through it without a check, so a replacement may run only after that
// assignment.
decltype(&CreateDirectoryW) real_create_directory = nullptr;
decltype(&CreateFileW) real_create_file = nullptr;
decltype(&WriteFile) real_write_file = nullptr;
decltype(&SetConsoleCtrlHandler) real_set_handler = nullptr;
decltype(&CreateProcessW) real_create_process = nullptr;

BOOL WINAPI CountingCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  ++directories_created;
  return real_create_directory(path, attributes);
}

HANDLE WINAPI CountingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                 DWORD disposition, DWORD flags, HANDLE model) {
  // A disposition other than OPEN_EXISTING can create or empty a file even with read access:
  // GENERIC_READ with OPEN_ALWAYS counts, GENERIC_READ with OPEN_EXISTING does not. DELETE counts
  // too, since such a handle can remove or rename the file.
  if ((access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE)) != 0 || disposition != OPEN_EXISTING) {
    ++files_opened_for_writing;
  }
  return real_create_file(path, access, share, attributes, disposition, flags, model);
}

BOOL WINAPI CountingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  ++writes;
  return real_write_file(file, data, size, written, overlapped);
}

BOOL WINAPI CountingSetHandler(PHANDLER_ROUTINE routine, BOOL add) {
  // Removing a handler counts as well as adding one, because add is not looked at.
  ++handlers_registered;
  return real_set_handler(routine, add);
}

BOOL WINAPI CountingCreateProcess(LPCWSTR application, LPWSTR line, LPSECURITY_ATTRIBUTES process_attributes,
                                  LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit, DWORD flags,
                                  LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                  LPPROCESS_INFORMATION information) {
  // Counted before the call is passed on, so an attempt that fails still shows.
  ++processes_created;
  return real_create_process(application, line, process_attributes, thread_attributes, inherit, flags,
                             environment, directory, startup, information);
}

// Serves both to install a replacement and to put the real function back. F ties the argument to
// the result, so a replacement whose signature differs from its real_ pointer does not compile.
template <typename F>
F Hook(const char* name, F replacement) {
  return reinterpret_cast<F>(HookSystemCall(name, reinterpret_cast<void*>(replacement)));
}


TEST(LibraryMode, RunsTheParentsMainEntryAndLeavesTheDiskAlone) {
  // Must stay in scope until the run is over: its process id goes into the environment and into
  // the folder's name.
  same_image::IdleInstance parent(testing_support::OwnImagePath());
  ASSERT_NE(parent.pid(), 0u);
  const std::wstring temp = testing_support::ScratchDirectory();
  const std::wstring pid = std::to_wstring(parent.pid());
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  // The parent, time and random values must agree with the folder name built below: for process id
  // 1234 it is onefile_1234_012345_AbCdEfGhIjK, under the TMP set above.
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", pid.c_str());
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_TIME_US", L"012345");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_RANDOM", L"AbCdEfGhIjK");
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_START", L"133000000000000000");

  // The parent's unpacked files; the payload's second entry says something else, so a
  // write of it would show.
  const std::wstring target = temp + L"\\onefile_" + pid + L"_012345_AbCdEfGhIjK";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(testing_support::FixturePath(L"probe.dll").c_str(), (target + L"\\probe.dll").c_str(), TRUE));
  {
    HANDLE file = CreateFileW((target + L"\\data.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // 22 is the length of the text without its terminator. The handle shares nothing, so it has to
    // be closed before the run can open the file.
    WriteFile(file, "as the parent wrote it", 22, &written, nullptr);
    CloseHandle(file);
  }
  onefile::Entry main_entry;
  main_entry.name = "probe.dll";
  main_entry.source = testing_support::Narrow(testing_support::FixturePath(L"probe.dll"));
  testing_support::SetTestPayload(
      testing_support::MakeTestPayload({main_entry, testing_support::TextEntry("data.txt", "payload text")}));

  // run_code sees this process's argument vector; make it ask for a code above 31 bits.
  wchar_t own[] = L"launcher.exe";
  wchar_t command[] = L"exit";
  wchar_t code[] = L"0x80000005";
  // The null entry ends the vector and is not part of the count of 3.
  wchar_t* arguments[] = {own, command, code, nullptr};
  int saved_argc = __argc;
  wchar_t** saved_argv = __wargv;
  __argc = 3;
  __wargv = arguments;

  // Hooked only now, after the folder and files above are made, so that the counters see
  // run_launcher alone.
  real_create_directory = Hook("CreateDirectoryW", &CountingCreateDirectory);
  real_create_file = Hook("CreateFileW", &CountingCreateFile);
  real_write_file = Hook("WriteFile", &CountingWriteFile);
  real_set_handler = Hook("SetConsoleCtrlHandler", &CountingSetHandler);
  real_create_process = Hook("CreateProcessW", &CountingCreateProcess);
  int result = run_launcher();
  Hook("CreateDirectoryW", real_create_directory);
  Hook("CreateFileW", real_create_file);
  Hook("WriteFile", real_write_file);
  Hook("SetConsoleCtrlHandler", real_set_handler);
  Hook("CreateProcessW", real_create_process);
  // Put back before the test returns, since arguments lives on this stack frame.
  __argc = saved_argc;
  __wargv = saved_argv;

  // As an int this code is -2147483643; the cast gives back the same 32 bits for the comparison.
  EXPECT_EQ(static_cast<unsigned>(result), 0x80000005u);
  EXPECT_EQ(directories_created.load(), 0);
  EXPECT_EQ(files_opened_for_writing.load(), 0);
  EXPECT_EQ(writes.load(), 0);
  EXPECT_EQ(handlers_registered.load(), 0);
  EXPECT_EQ(processes_created.load(), 0);
  // The shell is the parent's alone; loading it costs every process user32's start-up.
  EXPECT_EQ(GetModuleHandleW(L"shell32.dll"), nullptr) << "library mode loaded shell32";
  // The exact listing shows an added or removed file; the text check after it shows a rewritten
  // data.txt, which keeps its name.
  EXPECT_EQ(testing_support::ListDirectory(target), L"data.txt,probe.dll");
  EXPECT_EQ(testing_support::ReadWholeFile(target + L"\\data.txt"), "as the parent wrote it");
  // The inherited variables stay as they were.
  wchar_t value[64];
  ASSERT_NE(GetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", value, 64), 0u);
  EXPECT_EQ(std::wstring(value), pid);
  ASSERT_NE(GetEnvironmentVariableW(L"ZORVEL_ONEFILE_START", value, 64), 0u);
  EXPECT_EQ(std::wstring(value), L"133000000000000000");
  // Here 0 means that the variable is not set: the run must not leave these two behind in its own
  // process.
  EXPECT_EQ(GetEnvironmentVariableW(L"ZORVEL_ONEFILE_DIRECTORY", value, 64), 0u);
  EXPECT_EQ(GetEnvironmentVariableW(L"ZORVEL_ORIGINAL_ARGV0", value, 64), 0u);
}

}  // namespace
