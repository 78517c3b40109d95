// Starts a program with a given command line and environment and collects its output
// and full 32-bit exit code, from the Windows side.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A change to the inherited environment: a value sets the variable, nullopt removes it.
struct EnvChange {
  std::wstring name;
  std::optional<std::wstring> value;
};

struct RunOptions {
  std::vector<EnvChange> environment;
  // The child is terminated when it runs longer; timed_out reports it.
  DWORD timeout_ms = 60000;
  // Empty: the caller's current directory.
  std::wstring current_directory;
  // Bytes the program reads from standard input, which then ends; nullopt: NUL.
  std::optional<std::string> standard_input;
  // Creation flags beyond CREATE_UNICODE_ENVIRONMENT (e.g. CREATE_NEW_CONSOLE).
  DWORD creation_flags = 0;
};

struct RunResult {
  DWORD exit_code = 0;
  DWORD process_id = 0;
  bool timed_out = false;
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
};

// Options that run a launcher as a user would, kept to the test: the temporary folder
// (TMP and TEMP) is temp, no parent marker is inherited from the test, the run is
// bounded by timeout_ms.
RunOptions LauncherRunOptions(const std::wstring& temp, DWORD timeout_ms = 30000);

// How a launcher is started by RunLauncher, beyond its path and temporary folder.
struct LauncherRun {
  // The text after the first token, as typed (already quoted where needed).
  std::wstring arguments;
  // More changes to the environment, applied after the launcher defaults.
  std::vector<EnvChange> environment;
  // The first token of the command line; empty: the quoted full path.
  std::wstring typed_argv0;
  // Empty: the caller's current directory.
  std::wstring current_directory;
  // A damaged launcher must end long before this; a hang shows as timed_out.
  DWORD timeout_ms = 30000;
  // Bytes the launcher reads from standard input; nullopt: NUL.
  std::optional<std::string> standard_input;
};

// A LauncherRun with just these arguments.
LauncherRun WithArguments(const std::wstring& arguments);

// Runs the launcher at path as a user would (LauncherRunOptions with temp), with run's
// command line, environment, current directory and bound.
RunResult RunLauncher(const std::wstring& path, const std::wstring& temp, const LauncherRun& run = {});

// Calls run(i) for every i below count, each on a thread of its own, all released at
// the same moment, and returns the results in the order of i: instances started
// together.
std::vector<RunResult> RunTogether(int count, const std::function<RunResult(int)>& run);

// Starts the run_waiter.exe fixture detached, with arguments (a release event's name and
// an exit code; none: it ends at once), and returns its process with the thread handle
// closed (the caller closes the process). NULL, with the calling test failed, when it
// cannot start.
HANDLE StartWaiter(const std::wstring& arguments);

// Runs application (may be empty: the first token of command_line is taken) with
// command_line exactly as given. Standard input is options.standard_input or NUL. Fails the calling test (and
// returns exit code 0xFFFFFFFF) when the program cannot be started.
RunResult RunProgram(const std::wstring& application, const std::wstring& command_line,
                     const RunOptions& options = {});

// The value after "label=" on its own line of a fixture's output, or "<missing>".
std::string Field(const std::string& out, const std::string& label);

// Starts the launcher at path as RunLauncher would, with its output going nowhere, and
// returns its process handle at once (the caller waits and closes it); NULL, with the
// test failed, when it cannot start.
HANDLE StartLauncher(const std::wstring& path, const std::wstring& temp, const std::wstring& arguments);

// The folder that holds the running test executable, without trailing backslash.
std::wstring ExecutableDirectory();

// The running test executable's own path.
std::wstring OwnImagePath();

// A path beside the test executable.
std::wstring BesideExecutable(const std::wstring& name);

// Quotes a path for a command line when it holds a space.
std::wstring QuoteIfNeeded(const std::wstring& text);

// UTF-16 to UTF-8, for messages.
std::string Narrow(const std::wstring& text);

}  // namespace testing_support
