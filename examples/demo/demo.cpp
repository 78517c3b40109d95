// demo.dll: the main library of the demo application. The launcher loads it from the
// folder it unpacked the application into and calls run_code, whose result becomes the
// exit code of the .exe. It shows what an application sees there: its arguments, the
// launcher's ZORVEL_ variables, the unpacked files, a second library (greeter.dll, an
// import) and a data file found relative to its own path.
//
//   demo.exe [ARGUMENT]... [--exit CODE]
//
// Every argument is printed; "--exit CODE" (decimal, or hexadecimal with 0x; negative
// values and values up to 0xFFFFFFFF) picks the exit code, 0 without it. A CODE that is
// missing or not such a number prints one line and ends with kUsageExitCode.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "greeter.h"

namespace {

// Chosen away from the launcher's own code 2, so a bad demo command line cannot be
// mistaken for a launcher failure.
constexpr int kUsageExitCode = 64;

// The data file, relative to the folder that holds demo.dll.
constexpr wchar_t kMessageName[] = L"data\\message.txt";

// Longest message the demo prints; the packed one is a single short line.
constexpr DWORD kMessageCapacity = 4096;

// An environment value may hold up to 32767 units plus its terminator.
constexpr DWORD kEnvironmentCapacity = 32768;

// A module path fits the long-path limit of 32767 units plus its terminator.
constexpr DWORD kModulePathCapacity = 32768;

// The launcher's variables, in the order the demo prints them.
const wchar_t* const kLauncherVariables[] = {
    L"ZORVEL_ONEFILE_PARENT",    L"ZORVEL_ONEFILE_START", L"ZORVEL_ONEFILE_TIME_US",
    L"ZORVEL_ONEFILE_RANDOM",    L"ZORVEL_ONEFILE_DIRECTORY", L"ZORVEL_ORIGINAL_ARGV0",
};

// Writes bytes to standard output. The launcher is a GUI program: the handle is the one
// it inherited, and there is none when the .exe was started without a console; output
// is then dropped.
void WriteOut(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, /* lpOverlapped */ nullptr);
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 /* lpDefaultChar */ nullptr, /* lpUsedDefaultChar */ nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      /* lpDefaultChar */ nullptr, /* lpUsedDefaultChar */ nullptr);
  return out;
}

void WriteLine(const std::string& label, const std::wstring& value) { WriteOut(label + "=" + Utf8(value) + "\n"); }

// The folder part of a path, without its last backslash; the path itself when it holds
// none.
std::wstring FolderOf(const std::wstring& path) {
  std::size_t last = path.rfind(L'\\');
  return last == std::wstring::npos ? path : path.substr(0, last);
}

// Parses an exit code: optional sign, then decimal digits or 0x and hexadecimal digits,
// nothing else (no white space, no octal). Accepts the signed and the unsigned 32-bit
// range, so "-1" and "0xFFFFFFFF" both give the code 0xFFFFFFFF. False for anything else.
bool ParseExitCode(const std::wstring& text, int* code) {
  std::size_t digits = (!text.empty() && (text[0] == L'-' || text[0] == L'+')) ? 1 : 0;
  bool hexadecimal = text.compare(digits, 2, L"0x") == 0 || text.compare(digits, 2, L"0X") == 0;
  std::size_t first_digit = digits + (hexadecimal ? 2 : 0);
  if (first_digit >= text.size() || !iswxdigit(text[first_digit])) return false;
  errno = 0;
  wchar_t* end = nullptr;
  long long value = std::wcstoll(text.c_str(), &end, hexadecimal ? 16 : 10);
  if (errno == ERANGE || *end != L'\0') return false;
  if (value < -2147483648LL || value > 0xFFFFFFFFLL) return false;
  *code = static_cast<int>(static_cast<unsigned int>(value));
  return true;
}

// Every file below folder, as names relative to it with "\" between levels, sorted.
void CollectFiles(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>* names) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CollectFiles(folder + L"\\" + name, prefix + name + L"\\", names);
    } else {
      names->push_back(prefix + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

void PrintArguments(int argc, wchar_t** argv) {
  WriteOut("argc=" + std::to_string(argc) + "\n");
  for (int i = 0; i < argc; ++i) WriteLine("argv[" + std::to_string(i) + "]", argv[i]);
}

void PrintLauncherVariables() {
  std::vector<wchar_t> value(kEnvironmentCapacity);
  for (const wchar_t* name : kLauncherVariables) {
    DWORD length = GetEnvironmentVariableW(name, value.data(), kEnvironmentCapacity);
    WriteLine(Utf8(name), length == 0 || length >= kEnvironmentCapacity ? L"<absent>" : value.data());
  }
}

void PrintUnpackedFiles(const std::wstring& folder) {
  std::vector<std::wstring> names;
  CollectFiles(folder, L"", &names);
  std::sort(names.begin(), names.end());
  WriteOut("unpacked files=" + std::to_string(names.size()) + "\n");
  for (const std::wstring& name : names) WriteLine("  file", name);
}

// greeter.dll is an import of demo.dll, so it is loaded by now; its path shows that the
// launcher's search order found the unpacked copy.
void PrintGreeter() {
  std::vector<wchar_t> path(kModulePathCapacity);
  HMODULE greeter = GetModuleHandleW(L"greeter.dll");
  DWORD length = greeter != nullptr ? GetModuleFileNameW(greeter, path.data(), kModulePathCapacity) : 0;
  WriteLine("greeter.dll", length == 0 ? L"<not loaded>" : path.data());
  WriteOut(std::string("greeting=") + greeter_greeting() + "\n");
}

// The data file is found beside demo.dll, not through the current directory, which is
// still whatever the user started the .exe in.
void PrintMessage(const std::wstring& folder) {
  std::wstring path = folder + L"\\" + kMessageName;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, /* lpSecurityAttributes */ nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /* hTemplateFile */ nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    WriteOut(Utf8(kMessageName) + "=<cannot open, error " + std::to_string(GetLastError()) + ">\n");
    return;
  }
  std::string text(kMessageCapacity, '\0');
  DWORD got = 0;
  if (!ReadFile(file, text.data(), kMessageCapacity, &got, /* lpOverlapped */ nullptr)) got = 0;
  CloseHandle(file);
  text.resize(got);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  WriteOut(Utf8(kMessageName) + "=" + text + "\n");
}

}  // namespace

// The entry the launcher calls: argc and argv are the process's own (argv[0] is the
// launcher's full path, the user's arguments follow), main_entry_path is the full path
// of this DLL inside the unpacked folder. The result is the process's exit code.
extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* main_entry_path) {
  int exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) != L"--exit") continue;
    if (i + 1 >= argc) {
      WriteOut("demo: --exit needs a code\n");
      return kUsageExitCode;
    }
    if (!ParseExitCode(argv[++i], &exit_code)) {
      WriteOut("demo: --exit takes a 32-bit number, not \"" + Utf8(argv[i]) + "\"\n");
      return kUsageExitCode;
    }
  }

  std::wstring folder = FolderOf(main_entry_path);
  WriteOut("demo: running from the unpacked folder\n");
  PrintArguments(argc, argv);
  WriteLine("main_entry_path", main_entry_path);
  PrintLauncherVariables();
  PrintUnpackedFiles(folder);
  PrintGreeter();
  PrintMessage(folder);
  WriteOut("exit code=" + std::to_string(exit_code) + "\n");
  return exit_code;
}
