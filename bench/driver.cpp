// bench-driver: starts programs again and again and reports their wall time (from
// CreateProcessW to the end of the process) and the peak memory the system recorded.
//
//   bench-driver.exe [--temp DIR] [--fresh-temp] [--memory] [--quiet] RUNS COMMAND_LINE [COMMAND_LINE...]
//
// --quiet gives every program NUL as its standard input, output and error (a console
// program's output would otherwise reach the driver's own output, which holds the
// results).
// --fresh-temp gives every run, warm-up included, a new empty temporary folder below
// DIR (DIR\fresh_N), so that a cached launcher whose folder lies below {TEMP} always
// starts cold; the caller removes them afterwards.
// Every command line gets one untimed warm-up run, then RUNS rounds run each command
// once, in the given order, so drift on the machine hits all of them alike. One line per
// command: "median_ms=.. min_ms=.. max_ms=.. peak_working_set=.. peak_pagefile=.." with
// the largest peaks over all runs. With --memory the driver also samples the counters
// every millisecond while a program runs (see RunOnce); leave it off for timing. A run that ends with a code other than 0 ends the
// driver with exit code 1.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Measurement {
  std::vector<double> milliseconds;
  SIZE_T peak_working_set = 0;
  SIZE_T peak_pagefile = 0;
};

double TicksPerMillisecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(frequency.QuadPart) / 1000.0;
}

// Runs command_line once; false (with a message) when it cannot start or does not end
// with 0.
void TakePeaks(HANDLE process, Measurement* measurement) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
    measurement->peak_working_set = std::max(measurement->peak_working_set, counters.PeakWorkingSetSize);
    measurement->peak_pagefile = std::max(measurement->peak_pagefile, counters.PeakPagefileUsage);
  }
}

// Set by --quiet: an inheritable handle to NUL.
HANDLE quiet_handle = nullptr;

// Set by --fresh-temp: the folder below which every run gets its own temporary folder.
std::wstring fresh_temp_base;
int fresh_temp_count = 0;

void UseFreshTemp() {
  std::wstring folder = fresh_temp_base + L"\\fresh_" + std::to_wstring(++fresh_temp_count);
  CreateDirectoryW(folder.c_str(), nullptr);
  SetEnvironmentVariableW(L"TMP", folder.c_str());
  SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

bool RunOnce(const std::wstring& command_line, Measurement* measurement, bool timed, bool sample) {
  static const double ticks_per_ms = TicksPerMillisecond();
  if (!fresh_temp_base.empty()) UseFreshTemp();
  std::vector<wchar_t> writable(command_line.begin(), command_line.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (quiet_handle != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = quiet_handle;
  }
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(/* lpApplicationName */ nullptr, writable.data(),
                      /* lpProcessAttributes */ nullptr, /* lpThreadAttributes */ nullptr,
                      /* bInheritHandles */ quiet_handle != nullptr, /* dwCreationFlags */ 0,
                      /* lpEnvironment */ nullptr, /* lpCurrentDirectory */ nullptr, &startup, &process)) {
    std::fprintf(stderr, "bench-driver: cannot start %ls (error %lu)\n", command_line.c_str(), GetLastError());
    return false;
  }
  CloseHandle(process.hThread);
  if (sample) {
    // API oddity (Wine): the counters of a process that has ended read as 0, since they
    // come from the Linux process, which is gone. The peaks are high-water marks, so the
    // last sample before the end misses at most a millisecond of growth.
    while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) TakePeaks(process.hProcess, measurement);
  } else {
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  QueryPerformanceCounter(&end);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  // On Windows the counters stay readable through the handle after the end.
  TakePeaks(process.hProcess, measurement);
  CloseHandle(process.hProcess);
  if (exit_code != 0) {
    std::fprintf(stderr, "bench-driver: %ls ended with 0x%lX\n", command_line.c_str(), exit_code);
    return false;
  }
  if (timed) {
    measurement->milliseconds.push_back(static_cast<double>(end.QuadPart - start.QuadPart) / ticks_per_ms);
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  bool sample = false;
  bool fresh = false;
  std::wstring temp;
  for (;;) {
    if (argc > first + 1 && std::wcscmp(argv[first], L"--temp") == 0) {
      temp = argv[first + 1];
      SetEnvironmentVariableW(L"TMP", argv[first + 1]);
      SetEnvironmentVariableW(L"TEMP", argv[first + 1]);
      first += 2;
    } else if (argc > first && std::wcscmp(argv[first], L"--fresh-temp") == 0) {
      fresh = true;
      first += 1;
    } else if (argc > first && std::wcscmp(argv[first], L"--quiet") == 0) {
      SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, /* bInheritHandle */ TRUE};
      quiet_handle = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, /* dwFlagsAndAttributes */ 0, /* hTemplateFile */ nullptr);
      if (quiet_handle == INVALID_HANDLE_VALUE) quiet_handle = nullptr;
      first += 1;
    } else if (argc > first && std::wcscmp(argv[first], L"--memory") == 0) {
      sample = true;
      first += 1;
    } else {
      break;
    }
  }
  if (argc - first < 2 || (fresh && temp.empty())) {
    std::fputs("usage: bench-driver.exe [--temp DIR] [--fresh-temp] [--memory] [--quiet] RUNS COMMAND_LINE [COMMAND_LINE...]\n", stderr);
    return 2;
  }
  if (fresh) fresh_temp_base = temp;
  int runs = _wtoi(argv[first]);
  if (runs < 1) runs = 1;
  // A launcher that inherits this would look for a parent instead of unpacking.
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", nullptr);
  std::vector<std::wstring> commands(argv + first + 1, argv + argc);
  std::vector<Measurement> measurements(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    if (!RunOnce(commands[i], &measurements[i], /* timed */ false, sample)) return 1;
  }
  for (int round = 0; round < runs; ++round) {
    for (size_t i = 0; i < commands.size(); ++i) {
      if (!RunOnce(commands[i], &measurements[i], /* timed */ true, sample)) return 1;
    }
  }
  for (const Measurement& m : measurements) {
    std::printf("median_ms=%.3f min_ms=%.3f max_ms=%.3f peak_working_set=%llu peak_pagefile=%llu\n",
                Median(m.milliseconds), *std::min_element(m.milliseconds.begin(), m.milliseconds.end()),
                *std::max_element(m.milliseconds.begin(), m.milliseconds.end()),
                static_cast<unsigned long long>(m.peak_working_set),
                static_cast<unsigned long long>(m.peak_pagefile));
  }
  std::fflush(stdout);
  return 0;
}
