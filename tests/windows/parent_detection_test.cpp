// in-process
// How a run decides between parent and library mode: the marker must be a plain decimal
// id of a live process whose image is this very file, however its path is spelled.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "launcher/library_mode.h"
#include "process_runner.h"
#include "same_image_instance.h"

namespace {

using same_image::IdleInstance;
using testing_support::Narrow;


bool DetectWithMarker(const std::wstring& marker) {
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", marker.c_str());
  bool result = detect_parent_instance();
  SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", nullptr);
  return result;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = towupper(c);
  return text;
}

std::wstring ShortForm(const std::wstring& path) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
  return length == 0 || length >= 4096 ? path : std::wstring(buffer, length);
}

// "dir\file" becomes "dir\..\<last part of dir>\file".
std::wstring WithDotDot(const std::wstring& path) {
  size_t file = path.find_last_of(L'\\');
  size_t parent = path.find_last_of(L'\\', file - 1);
  return path.substr(0, file) + L"\\..\\" + path.substr(parent + 1);
}

TEST(ParentDetection, TheSameFileUnderAnySpellingIsTheParent) {
  const std::wstring own = testing_support::OwnImagePath();
  struct Spelling {
    const char* label;
    std::wstring path;
  };
  const Spelling spellings[] = {
      {"as the module path gives it", own},
      {"in upper case (the final path carries the case on disk)", Upper(own)},
      {"in 8.3 short form, file name included", ShortForm(own)},
      {"through a dot-dot segment", WithDotDot(own)},
  };
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(std::string(spelling.label) + ": " + Narrow(spelling.path));
    IdleInstance instance(spelling.path);
    ASSERT_NE(instance.pid(), 0u);
    EXPECT_TRUE(DetectWithMarker(std::to_wstring(instance.pid())));
  }
}

TEST(ParentDetection, MarkerMustBeOneDecimalNumberOfTheParent) {
  IdleInstance parent(testing_support::OwnImagePath());
  ASSERT_NE(parent.pid(), 0u);
  const std::wstring pid = std::to_wstring(parent.pid());
  wchar_t hex[32];
  swprintf(hex, 32, L"0x%lx", parent.pid());
  struct Row {
    const char* label;
    std::wstring marker;
    bool parent;
  };
  const Row rows[] = {
      {"the plain id", pid, true},
      // wcstol's own rules hold: leading white space and a sign are taken.
      {"leading space", L" " + pid, true},
      {"plus sign", L"+" + pid, true},
      // Bad: the number must end the text, whatever process the digits name.
      {"trailing space", pid + L" ", false},
      {"trailing letter", pid + L"x", false},
      {"hexadecimal form of the id", hex, false},
      {"decimal point", pid + L".0", false},
      // Bad: outside the 32-bit range; a wider parse cut to 32 bits would land on the id.
      {"2^32 plus the id", std::to_wstring(4294967296ULL + parent.pid()), false},
      {"minus (2^32 minus the id)", L"-" + std::to_wstring(4294967296ULL - parent.pid()), false},
      // Bad: no digit at all.
      {"empty", L"", false},
      {"sign only", L"+", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.label) + ": '" + Narrow(row.marker) + "'");
    EXPECT_EQ(DetectWithMarker(row.marker), row.parent);
  }
}

TEST(ParentDetection, OtherLiveProcessesAreNoParent) {
  // A copy of this executable is another file: same bytes, same name, other path.
  std::wstring folder = testing_support::ScratchDirectory();
  std::wstring own = testing_support::OwnImagePath();
  std::wstring copy = folder + own.substr(own.find_last_of(L'\\'));
  ASSERT_TRUE(CopyFileW(own.c_str(), copy.c_str(), FALSE));
  IdleInstance copied(copy);
  ASSERT_NE(copied.pid(), 0u);
  EXPECT_FALSE(DetectWithMarker(std::to_wstring(copied.pid()))) << "a copy at another path";

  // Another executable altogether.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"onefile_detect_other_release");
  std::wstring waiter = testing_support::FixturePath(L"run_waiter.exe");
  std::wstring line = L"\"" + waiter + L"\" onefile_detect_other_release 0";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION other = {};
  ASSERT_TRUE(CreateProcessW(waiter.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                             nullptr, &startup, &other));
  EXPECT_FALSE(DetectWithMarker(std::to_wstring(other.dwProcessId))) << "another executable";
  SetEvent(release);
  WaitForSingleObject(other.hProcess, 30000);
  CloseHandle(other.hThread);
  CloseHandle(other.hProcess);
  CloseHandle(release);

  // An instance that has ended (its id is no longer in use).
  IdleInstance ended(own);
  DWORD ended_pid = ended.pid();
  ASSERT_NE(ended_pid, 0u);
  ended.Stop();
  EXPECT_FALSE(DetectWithMarker(std::to_wstring(ended_pid))) << "an ended instance";
}

}  // namespace
