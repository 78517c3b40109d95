// bench-command-line: how long the launcher takes to rebuild a command line of the
// largest size Windows allows for the child.
//
//   bench-command-line.exe ROUNDS
//
// Starts itself again with a command line of 32,766 units (its own quoted path and
// one-letter arguments, some of them quoted), and that instance times ROUNDS calls of
// build_child_command_line, printing "units=.. median_us=.. min_us=..".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "launcher/child.h"
#include "launcher/run.h"

namespace {

// CreateProcessW takes at most 32,767 units with the terminator.
constexpr std::size_t kLongestCommandLine = 32766;

// The run whose child's line is built; static, as the launcher's is (32 KiB of line).
launcher_run run;

int Measure(int rounds) {
  make_run(&run, RUN_MODE_PARENT, /* main_is_program */ false);
  std::vector<double> micros;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::size_t units = 0;
  for (int i = 0; i < rounds; i++) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    units = wcslen(build_child_command_line(&run));
    QueryPerformanceCounter(&end);
    micros.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart));
  }
  std::sort(micros.begin(), micros.end());
  std::printf("units=%zu median_us=%.0f min_us=%.0f\n", units, micros[micros.size() / 2], micros.front());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"--measure") == 0) return Measure(_wtoi(argv[2]));
  int rounds = argc >= 2 ? _wtoi(argv[1]) : 5;
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(own) + L"\" --measure " + std::to_wstring(rounds);
  // One argument in eight needs quotes, so both ways of appending are timed.
  for (int i = 0; line.size() + 4 <= kLongestCommandLine; i++) line += i % 8 == 0 ? L" \"a b\"" : L" a";
  while (line.size() < kLongestCommandLine) line += L"a";
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(own, writable.data(), /* lpProcessAttributes */ nullptr, /* lpThreadAttributes */ nullptr,
                      /* bInheritHandles */ TRUE, /* dwCreationFlags */ 0, /* lpEnvironment */ nullptr,
                      /* lpCurrentDirectory */ nullptr, &startup, &process)) {
    std::fprintf(stderr, "bench-command-line: cannot start itself (error %lu)\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
