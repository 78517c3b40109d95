// winrun: starts a program with the caller's standard handles, waits for it and reports
// its full 32-bit exit code, which Wine cannot hand to Linux.
//
//   winrun [--env NAME=VALUE]... [--unset NAME]... [--quiet] -- PROGRAM [ARGUMENT]...
//
// Prints "exit code: 0xXXXXXXXX (decimal)" to standard error unless --quiet, and exits
// with the low 8 bits of the program's code (or 125 when it cannot be started).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(unit);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool quiet = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring flag = argv[i];
    if (flag == L"--") {
      ++i;
      break;
    }
    if (flag == L"--quiet") {
      quiet = true;
    } else if ((flag == L"--env" || flag == L"--unset") && i + 1 < argc) {
      std::wstring value = argv[++i];
      if (flag == L"--unset") {
        SetEnvironmentVariableW(value.c_str(), nullptr);
      } else {
        auto eq = value.find(L'=');
        if (eq == std::wstring::npos) {
          std::fprintf(stderr, "winrun: --env takes NAME=VALUE\n");
          return 125;
        }
        SetEnvironmentVariableW(value.substr(0, eq).c_str(), value.substr(eq + 1).c_str());
      }
    } else {
      std::fprintf(stderr, "usage: winrun [--env NAME=VALUE]... [--unset NAME]... [--quiet] -- PROGRAM [ARG]...\n");
      return 125;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "winrun: no program given\n");
    return 125;
  }
  std::wstring command_line;
  for (int k = i; k < argc; ++k) command_line += (k > i ? L" " : L"") + Quote(argv[k]);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(/* lpApplicationName */ nullptr, command_line.data(),
                      /* lpProcessAttributes */ nullptr, /* lpThreadAttributes */ nullptr,
                      /* bInheritHandles */ TRUE, /* dwCreationFlags */ 0,
                      /* lpEnvironment */ nullptr, /* lpCurrentDirectory */ nullptr, &startup, &process)) {
    std::fprintf(stderr, "winrun: cannot start program (error %lu)\n", GetLastError());
    return 125;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!quiet) std::fprintf(stderr, "exit code: 0x%08lX (%lu)\n", code, code);
  return static_cast<int>(code & 0xFF);
}
