// Process runner for integration tests: pipes for stdout and stderr, an explicit
// environment block, a time bound.
#include "process_runner.h"

#include "fixture_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace testing_support {
namespace {

// Starts of a program under test, and the pause between them (see RunProgram).
constexpr int kStartAttempts = 5;
constexpr DWORD kStartRetryPauseMs = 100;

// Closes its handle on every return path. Code that closes the handle earlier must set it to
// nullptr, or the destructor would close it a second time.
struct HandleCloser {
  HANDLE handle = nullptr;
  ~HandleCloser() {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so both mean that there is
    // nothing to close.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Case-insensitive, as Windows compares variable names.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

// Copies the current environment into a map, applies the changes in order and writes it back as
// null-terminated "name=value" strings. For one name the last change wins, and "PATH" replaces an
// inherited "Path".
std::wstring BuildEnvironmentBlock(const std::vector<EnvChange>& changes) {
  std::map<std::wstring, std::wstring, NameLess> variables;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings that ends with an empty one.
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    // Entries such as "=C:=C:\dir" start with "=": keep them whole.
    auto eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    // For "=C:=C:\dir" the name is "=C:" and the value "C:\dir".
    variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const EnvChange& change : changes) {
    // An empty string still sets the variable, giving "X="; only nullopt removes it.
    if (change.value) {
      variables[change.name] = *change.value;
    } else {
      variables.erase(change.name);
    }
  }
  std::wstring result;
  for (const auto& [name, value] : variables) {
    result += name + L"=" + value;
    result.push_back(L'\0');
  }
  // The extra null ends the block: A=1 and B=2 become "A=1\0B=2\0\0".
  result.push_back(L'\0');
  return result;
}

// Both members are borrowed, so the pipe and the string must outlive the thread that uses them.
struct DrainJob {
  HANDLE pipe;
  std::string* sink;
};

// Thread body that reads one pipe to its end. ReadFile fails once the last write end is closed,
// which ends the loop, as does a cancelled read.
DWORD WINAPI Drain(void* argument) {
  DrainJob* job = static_cast<DrainJob*>(argument);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(job->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) job->sink->append(buffer, got);
  return 0;
}

// How long the readers may go on after the process has ended: a grandchild that
// inherited the pipes can keep them open.
constexpr DWORD kDrainGraceMs = 10000;

}  // namespace

LauncherRun WithArguments(const std::wstring& arguments) {
  LauncherRun run;
  run.arguments = arguments;
  return run;
}

RunResult RunLauncher(const std::wstring& path, const std::wstring& temp, const LauncherRun& run) {
  RunOptions options = LauncherRunOptions(temp, run.timeout_ms);
  // Appended after the defaults, so a run can override TMP, TEMP or the parent marker.
  for (const EnvChange& change : run.environment) options.environment.push_back(change);
  options.current_directory = run.current_directory;
  options.standard_input = run.standard_input;
  // Only the command line changes with typed_argv0; path is still passed as the application, so
  // the same file runs whatever the first token says.
  std::wstring first = run.typed_argv0.empty() ? L"\"" + path + L"\"" : run.typed_argv0;
  return RunProgram(path, first + (run.arguments.empty() ? L"" : L" " + run.arguments), options);
}

HANDLE StartLauncher(const std::wstring& path, const std::wstring& temp, const std::wstring& arguments) {
  std::wstring environment = BuildEnvironmentBlock(LauncherRunOptions(temp).environment);
  // CreateProcessW may write into the command line, so it needs a modifiable string of its own.
  std::wstring line = L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path.c_str(), line.data(), /* lpProcessAttributes */ nullptr,
                      /* lpThreadAttributes */ nullptr, /* bInheritHandles */ FALSE,
                      /* dwCreationFlags */ CREATE_UNICODE_ENVIRONMENT, environment.data(),
                      /* lpCurrentDirectory */ nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed for " << Narrow(line) << ": " << GetLastError();
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

std::wstring OwnImagePath() {
  wchar_t path[4096];
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  // A truncated path returns the buffer size, 4096, and a failure returns 0; both give an empty
  // string.
  return std::wstring(path, length < 4096 ? length : 0);
}

std::vector<RunResult> RunTogether(int count, const std::function<RunResult(int)>& run) {
  // With manual reset, one SetEvent releases all the threads, including one that reaches its wait
  // later. An auto-reset event would let a single thread through.
  HANDLE go = CreateEventW(nullptr, /* bManualReset */ TRUE, /* bInitialState */ FALSE, nullptr);
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // is reallocated meanwhile.
  std::vector<RunResult> results(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is copied because the loop changes it; the rest is captured by reference, which
    // holds because the threads are joined before return.
    threads.emplace_back([&, i] {
      WaitForSingleObject(go, INFINITE);
      results[static_cast<size_t>(i)] = run(i);
    });
  }
  SetEvent(go);
  for (std::thread& thread : threads) thread.join();
  CloseHandle(go);
  return results;
}

HANDLE StartWaiter(const std::wstring& arguments) {
  std::wstring waiter = FixturePath(L"run_waiter.exe");
  std::wstring line = L"\"" + waiter + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(waiter.c_str(), line.data(), /* lpProcessAttributes */ nullptr, /* lpThreadAttributes */ nullptr,
                      /* bInheritHandles */ FALSE, DETACHED_PROCESS, /* lpEnvironment */ nullptr,
                      /* lpCurrentDirectory */ nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start " << Narrow(waiter) << ": " << GetLastError();
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

RunOptions LauncherRunOptions(const std::wstring& temp, DWORD timeout_ms) {
  RunOptions options;
  options.environment = {{L"TMP", temp}, {L"TEMP", temp}, {L"ZORVEL_ONEFILE_PARENT", std::nullopt}};
  options.timeout_ms = timeout_ms;
  return options;
}

RunResult RunProgram(const std::wstring& application, const std::wstring& command_line, const RunOptions& options) {
  RunResult result;
  // Set before anything can fail, so that an early return is not mistaken for a program that
  // exited with 0.
  result.exit_code = 0xFFFFFFFF;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HandleCloser out_read, out_write, err_read, err_write, null_in, in_write;
  if (!CreatePipe(&out_read.handle, &out_write.handle, &inheritable, 0) ||
      !CreatePipe(&err_read.handle, &err_write.handle, &inheritable, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
    return result;
  }
  // The pipes are created with both ends inheritable; the test's own ends are taken out again so
  // that the child gets only the ends it uses.
  SetHandleInformation(out_read.handle, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.handle, HANDLE_FLAG_INHERIT, 0);
  if (options.standard_input) {
    if (!CreatePipe(&null_in.handle, &in_write.handle, &inheritable, 0)) {
      ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
      return result;
    }
    // If the child inherited the write end of its own standard input, it would never see the end
    // of that input.
    SetHandleInformation(in_write.handle, HANDLE_FLAG_INHERIT, 0);
  } else {
    null_in.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.handle;
  startup.hStdOutput = out_write.handle;
  startup.hStdError = err_write.handle;

  std::wstring environment = BuildEnvironmentBlock(options.environment);
  PROCESS_INFORMATION process = {};
  BOOL created = FALSE;
  DWORD error = ERROR_SUCCESS;
  // API oddity: under load Wine's CreateProcessW now and then fails with
  // ERROR_INTERNAL_ERROR (1359) and succeeds when asked again (measured with the fault
  // tests, which start thousands of processes). Only the test's own start is retried;
  // a launcher that meets it still reports it.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Each attempt gets a fresh copy, since the call before may have altered the line.
    std::wstring line = command_line;
    created = CreateProcessW(application.empty() ? nullptr : application.c_str(),
                             line.data(),
                             /* lpProcessAttributes */ nullptr,
                             /* lpThreadAttributes */ nullptr,
                             /* bInheritHandles */ TRUE,
                             /* dwCreationFlags */ CREATE_UNICODE_ENVIRONMENT | options.creation_flags,
                             environment.data(),
                             options.current_directory.empty() ? nullptr : options.current_directory.c_str(),
                             &startup, &process);
    // Saved at once, before Sleep or a later call can change the last error.
    error = created ? ERROR_SUCCESS : GetLastError();
    // Any other error is final. If all five attempts meet this one, the pauses add up to 500 ms.
    if (created || error != ERROR_INTERNAL_ERROR) break;
    Sleep(kStartRetryPauseMs);
  }
  if (!created) {
    ADD_FAILURE() << "CreateProcessW failed for " << Narrow(command_line) << ": " << error;
    return result;
  }
  result.process_id = process.dwProcessId;
  CloseHandle(process.hThread);
  // Our copies of the write ends must go, or the reads never see the end.
  CloseHandle(out_write.handle);
  out_write.handle = nullptr;
  CloseHandle(err_write.handle);
  err_write.handle = nullptr;

  DrainJob out_job = {out_read.handle, &result.out};
  DrainJob err_job = {err_read.handle, &result.err};
  // Both pipes are read while the program runs. Otherwise a program that fills one pipe's buffer
  // would block and run into the time bound.
  HANDLE readers[2] = {CreateThread(nullptr, 0, Drain, &out_job, 0, nullptr),
                       CreateThread(nullptr, 0, Drain, &err_job, 0, nullptr)};
  if (options.standard_input) {
    // Small inputs only: they fit the pipe's buffer, so the write never waits for the reader.
    DWORD written = 0;
    if (!WriteFile(in_write.handle, options.standard_input->data(), static_cast<DWORD>(options.standard_input->size()),
                   &written, nullptr)) {
      ADD_FAILURE() << "writing standard input failed: " << GetLastError();
    }
    // Closing the only write end is what lets the program see the end of its input.
    CloseHandle(in_write.handle);
    in_write.handle = nullptr;
  }
  if (WaitForSingleObject(process.hProcess, options.timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    TerminateProcess(process.hProcess, 0xDEAD);
    // TerminateProcess returns before the process has ended; waiting here makes the exit code read
    // below the final one, 0xDEAD unless the program ended by itself first.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  if (WaitForMultipleObjects(2, readers, TRUE, kDrainGraceMs) != WAIT_OBJECT_0) {
    // Cancelling makes a blocked ReadFile fail, so Drain returns and the output gathered so far is
    // kept.
    CancelSynchronousIo(readers[0]);
    CancelSynchronousIo(readers[1]);
    WaitForMultipleObjects(2, readers, TRUE, kDrainGraceMs);
  }
  CloseHandle(readers[0]);
  CloseHandle(readers[1]);
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  CloseHandle(process.hProcess);
  return result;
}

// The newline put before both the text and the label ties the match to the start of a line: in
// "ab=1\nb=2" the label "b" gives "2". The first matching line wins.
std::string Field(const std::string& out, const std::string& label) {
  std::string key = "\n" + label + "=";
  std::string text = "\n" + out;
  size_t at = text.find(key);
  if (at == std::string::npos) return "<missing>";
  size_t start = at + key.size();
  // On a last line without a newline, find returns npos; the count is then larger than what is
  // left, and substr stops at the end of the text.
  return text.substr(start, text.find('\n', start) - start);
}

std::wstring ExecutableDirectory() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring text(path, length);
  // Cutting at the last backslash turns "C:\t\x.exe" into "C:\t".
  return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring BesideExecutable(const std::wstring& name) { return ExecutableDirectory() + L"\\" + name; }

std::wstring QuoteIfNeeded(const std::wstring& text) {
  return text.find(L' ') == std::wstring::npos ? text : L"\"" + text + L"\"";
}

std::string Narrow(const std::wstring& text) {
  // The first call only measures. The length is passed explicitly, so no terminating null is
  // counted, and empty text gives size 0 and an empty result.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace testing_support
