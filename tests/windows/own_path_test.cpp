// in-process
// Own path services: the absolute target directory and its limit, the final path and its
// prefix rules, the short directory part, and the plain and resolved own path.
#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "fixture_paths.h"
#include "system_call_hook.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/run_folder/target_directory.h"
#include "paths/own_path.h"
#include "process_runner.h"

namespace {

using testing_support::HookSystemCall;
using testing_support::ScratchDirectory;

// The abnormal-termination status: fast fail under Wine.
using testing_support::kAbnormalStatus;

std::wstring Replace(std::wstring text, const std::wstring& mark, const std::wstring& value) {
  for (size_t at; (at = text.find(mark)) != std::wstring::npos;) text.replace(at, mark.size(), value);
  return text;
}

std::wstring ShortForm(const std::wstring& path) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
  return length > 0 && length < 4096 ? std::wstring(buffer, length) : L"<no short form>";
}

void CreateEmptyFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

// Runs a test with the current directory in a fresh scratch folder.
class InScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryW(MAX_PATH, saved_directory_);
    scratch_ = ScratchDirectory();
    ASSERT_TRUE(SetCurrentDirectoryW(scratch_.c_str()));
  }
  void TearDown() override { SetCurrentDirectoryW(saved_directory_); }
  std::wstring scratch_;

 private:
  wchar_t saved_directory_[MAX_PATH] = {};
};

std::wstring Normalized(const std::wstring& text) {
  wchar_t directory[WIDE_PATH_CAPACITY];
  wcscpy(directory, text.c_str());
  normalize_target_directory(directory);
  return directory;
}

TEST_F(InScratch, TargetDirectoryComesOutAbsoluteWithoutDots) {
  struct Case {
    const char* row;
    const wchar_t* input;
    const wchar_t* expected;  // <CWD>: the current directory, <DRIVE>: its drive
  };
  static const Case kCases[] = {
      {"relative", L"sub\\dir", L"<CWD>\\sub\\dir"},
      {"dot and dot-dot", L"a\\.\\b\\..\\c", L"<CWD>\\a\\c"},
      {"dot-dot first", L"..\\x", L"<PARENT>\\x"},
      {"absolute with dots", L"C:\\x\\..\\y\\.\\z", L"C:\\y\\z"},
      {"dot-dot above the root", L"C:\\..\\..\\x", L"C:\\x"},
      {"rooted without a drive", L"\\rooted\\dir", L"<DRIVE>\\rooted\\dir"},
      {"forward slashes", L"C:/a/b", L"C:\\a\\b"},
      {"already absolute", L"C:\\users\\x\\Temp\\onefile_1_000001_AAAAAAAAAAA",
       L"C:\\users\\x\\Temp\\onefile_1_000001_AAAAAAAAAAA"},
  };
  const std::wstring parent = scratch_.substr(0, scratch_.rfind(L'\\'));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    std::wstring expected = Replace(Replace(Replace(c.expected, L"<CWD>", scratch_), L"<PARENT>", parent), L"<DRIVE>",
                                    scratch_.substr(0, 2));
    EXPECT_EQ(Normalized(c.input), expected);
  }
}

// An absolute path of exactly units units, in components of at most 100.
std::wstring AbsolutePathOfLength(size_t units) {
  std::wstring path = L"C:";
  while (path.size() < units) {
    size_t left = units - path.size();
    // Never leave a single unit for a last component of its own.
    size_t component = left > 101 ? (left - 101 == 1 ? 99 : 100) : left - 1;
    path += L"\\" + std::wstring(component, L'a');
  }
  return path;
}

TEST_F(InScratch, TargetDirectoryUpTo4095UnitsIsAccepted) {
  const std::wstring longest = AbsolutePathOfLength(4095);
  ASSERT_EQ(longest.size(), 4095u);
  EXPECT_EQ(Normalized(longest), longest);
  // Relative text whose absolute form has the same length.
  const std::wstring relative = AbsolutePathOfLength(4095 - scratch_.size() + 2).substr(3);
  ASSERT_EQ(scratch_.size() + 1 + relative.size(), 4095u);
  EXPECT_EQ(Normalized(relative), scratch_ + L"\\" + relative);
}

TEST_F(InScratch, TargetDirectoryThatCannotBeMadeAbsoluteStops) {
  struct Case {
    const char* row;
    std::wstring input;
  };
  // Bad: the absolute form needs 4096 units and its terminator.
  const Case long_absolute = {"4096 units", AbsolutePathOfLength(4096)};
  // Bad: short text, but the current directory makes it one unit too long.
  const Case long_relative = {"4096 units once made absolute",
                              AbsolutePathOfLength(4096 - scratch_.size() + 2).substr(3)};
  // Bad: what an expansion that failed at its first unit leaves; the system refuses it.
  const Case empty = {"empty", L""};
  for (const Case& c : {long_absolute, long_relative, empty}) {
    SCOPED_TRACE(c.row);
    EXPECT_EXIT(Normalized(c.input), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
  }
}

std::wstring Resolved(const std::wstring& path, size_t capacity = OWN_PATH_CAPACITY) {
  std::wstring buffer = path;
  buffer.resize(capacity, L'\0');
  resolve_final_path(&buffer[0], capacity);
  return buffer.c_str();
}

TEST_F(InScratch, FinalPathOfALocalFileHasNoPrefix) {
  CreateEmptyFile(scratch_ + L"\\file.txt");
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring temp_file = std::wstring(temp) + L"onefile_own_path_test.txt";
  CreateEmptyFile(temp_file);
  struct Case {
    const char* row;
    std::wstring input;
    std::wstring expected;
  };
  const Case cases[] = {
      {"file below the build tree", scratch_ + L"\\file.txt", scratch_ + L"\\file.txt"},
      {"file in the temporary folder", temp_file, temp_file},
      {"relative name of a file", L"file.txt", scratch_ + L"\\file.txt"},
      {"dots in the way", scratch_ + L"\\.\\x\\..\\file.txt", scratch_ + L"\\file.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::wstring result = Resolved(c.input);
    EXPECT_NE(result.compare(0, 4, L"\\\\?\\"), 0) << testing::PrintToString(result);
    EXPECT_EQ(_wcsicmp(result.c_str(), c.expected.c_str()), 0) << testing::PrintToString(result);
  }
  DeleteFileW(temp_file.c_str());
}

TEST_F(InScratch, PathThatCannotBeOpenedStaysExactlyAsItWas) {
  CreateDirectoryW((scratch_ + L"\\folder").c_str(), nullptr);
  struct Case {
    const char* row;
    std::wstring input;
  };
  const Case cases[] = {
      {"missing file", scratch_ + L"\\missing.txt"},
      {"missing relative name", L"missing.txt"},
      // The prefix rules apply only to a final path.
      {"missing file with a prefix", L"\\\\?\\C:\\missing\\file.txt"},
      // Opened without backup semantics, a directory cannot be.
      {"directory", scratch_ + L"\\.\\folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(Resolved(c.input), c.input);
  }
}

TEST_F(InScratch, FinalPathThatDoesNotFitStops) {
  CreateEmptyFile(scratch_ + L"\\f.txt");
  const std::wstring full = scratch_ + L"\\f.txt";
  // The system answers with "\\?\" in front, and that text must fit before the prefix
  // comes off.
  EXPECT_EQ(_wcsicmp(Resolved(L"f.txt", 4 + full.size() + 1).c_str(), full.c_str()), 0);
  // (Last: the death test's own run of this test makes the scratch folder anew.)
  EXPECT_EXIT(Resolved(L"f.txt", 4 + full.size()), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
}

// A stand-in for GetFinalPathNameByHandleW, reached through the seam's GetProcAddress, that answers
// with a chosen text: the prefixes of other volumes and of shares cannot be had from Wine.
using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressFunction real_get_proc_address = nullptr;
bool final_path_exists = true;
bool final_path_fails = false;  // answers 0 and writes nothing
const wchar_t* served_final_path = L"";
DWORD served_final_result = 0;  // 0: the length of served_final_path
DWORD final_path_flags = 99;
HMODULE final_path_module = nullptr;

DWORD WINAPI ServeFinalPath(HANDLE, LPWSTR buffer, DWORD capacity, DWORD flags) {
  final_path_flags = flags;
  if (final_path_fails) return 0;
  if (served_final_result != 0) return served_final_result;
  DWORD length = static_cast<DWORD>(wcslen(served_final_path));
  if (length + 1 > capacity) return length + 1;
  wcscpy(buffer, served_final_path);
  return length;
}

FARPROC WINAPI ServeProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && std::strcmp(name, "GetFinalPathNameByHandleW") == 0) {
    final_path_module = module;
    return final_path_exists ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ServeFinalPath)) : nullptr;
  }
  return real_get_proc_address(module, name);
}

class FinalPathRules : public InScratch {
 protected:
  void SetUp() override {
    InScratch::SetUp();
    CreateEmptyFile(scratch_ + L"\\real.txt");
    real_get_proc_address = reinterpret_cast<GetProcAddressFunction>(
        HookSystemCall("GetProcAddress", reinterpret_cast<void*>(&ServeProcAddress)));
    ASSERT_NE(real_get_proc_address, nullptr);
    // The lookup is made once per process: it is made again, through the stand-in.
    forget_looked_up_system_calls();
  }
  void TearDown() override {
    HookSystemCall("GetProcAddress", nullptr);
    forget_looked_up_system_calls();
    InScratch::TearDown();
  }
};

TEST_F(FinalPathRules, PrefixesComeOffDrivePathsAndShares) {
  struct Case {
    const char* row;
    const wchar_t* final_path;
    const wchar_t* expected;
  };
  static const Case kCases[] = {
      {"drive path", L"\\\\?\\C:\\dir\\file.exe", L"C:\\dir\\file.exe"},
      {"bare drive", L"\\\\?\\c:", L"c:"},
      {"share", L"\\\\?\\UNC\\server\\share\\dir\\file.exe", L"\\\\server\\share\\dir\\file.exe"},
      // The sixth unit is no colon and "UNC\" does not follow: left as it is.
      {"volume name", L"\\\\?\\Volume{01234567-89ab}\\file.exe", L"\\\\?\\Volume{01234567-89ab}\\file.exe"},
      {"too short for a drive", L"\\\\?\\C", L"\\\\?\\C"},
      {"UNC without its backslash", L"\\\\?\\UNCserver\\f", L"\\\\?\\UNCserver\\f"},
      {"device path", L"\\\\.\\C:\\file.exe", L"\\\\.\\C:\\file.exe"},
      {"no prefix", L"C:\\plain\\file.exe", L"C:\\plain\\file.exe"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    served_final_path = c.final_path;
    served_final_result = 0;
    final_path_flags = 99;
    EXPECT_EQ(Resolved(scratch_ + L"\\real.txt"), c.expected);
    EXPECT_EQ(final_path_flags, 0u) << "FILE_NAME_NORMALIZED | VOLUME_NAME_DOS";
    EXPECT_EQ(final_path_module, GetModuleHandleW(L"kernel32.dll"));
  }
}

TEST_F(FinalPathRules, MissingOrFailingFunctionKeepsThePath) {
  const std::wstring path = scratch_ + L"\\real.txt";
  final_path_exists = false;
  EXPECT_EQ(Resolved(path), path);
  final_path_exists = true;
  forget_looked_up_system_calls();
  final_path_fails = true;
  EXPECT_EQ(Resolved(path), path);
  final_path_fails = false;
}

TEST_F(FinalPathRules, FinalPathFitsUpToTheCapacityLessOne) {
  const std::wstring path = scratch_ + L"\\real.txt";
  const std::wstring longest(OWN_PATH_CAPACITY - 1, L'p');
  served_final_path = longest.c_str();
  served_final_result = 0;
  EXPECT_EQ(Resolved(path), longest);
  // The size that the system asks for when the buffer is one unit short.
  served_final_result = OWN_PATH_CAPACITY;
  EXPECT_EXIT(Resolved(path), ::testing::ExitedWithCode(kAbnormalStatus), "^$");
}

std::wstring Shortened(const std::wstring& path, size_t capacity = OWN_PATH_CAPACITY) {
  std::wstring buffer = path;
  buffer.resize(capacity, L'\0');
  shorten_directory_part(&buffer[0], capacity);
  return buffer.c_str();
}

TEST_F(InScratch, DirectoryPartGetsItsShortFormAndTheFileNameStaysLong) {
  const std::wstring directory = scratch_ + L"\\long directory name";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  const std::wstring short_directory = ShortForm(directory);
  // Without a short name on this volume the rows below would show nothing.
  ASSERT_EQ(short_directory.find(L' '), std::wstring::npos) << testing::PrintToString(short_directory);
  const std::wstring short_relative = ShortForm(L"long directory name");
  ASSERT_EQ(short_relative.find(L' '), std::wstring::npos) << testing::PrintToString(short_relative);
  struct Case {
    const char* row;
    std::wstring input;
    std::wstring expected;
  };
  const Case cases[] = {
      // The file need not exist; only the directory part is looked up.
      {"file name with spaces", directory + L"\\long file name.txt", short_directory + L"\\long file name.txt"},
      {"trailing backslash", directory + L"\\", short_directory + L"\\"},
      {"no backslash: shortened whole", L"long directory name", short_relative},
      {"missing directory", L"C:\\no such directory\\long file name.txt", L"C:\\no such directory\\long file name.txt"},
      {"missing, no backslash", L"no such name", L"no such name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(Shortened(c.input), c.expected);
  }
}

TEST_F(InScratch, OwnPathIsPlainOrResolvedWhicheverComesFirst) {
  // A copy of this executable in a directory with a space, so that the resolved variant
  // differs from the plain one.
  const std::wstring directory = scratch_ + L"\\copy with space";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  const std::wstring copy = directory + L"\\Own Path Copy.exe";
  ASSERT_TRUE(CopyFileW(testing_support::FixturePath(L"own_path_report.exe").c_str(), copy.c_str(), FALSE));
  const std::string expected_plain = testing_support::Narrow(copy);
  const std::string expected_resolved = testing_support::Narrow(ShortForm(directory) + L"\\Own Path Copy.exe");
  ASSERT_EQ(expected_resolved.find("copy with space"), std::string::npos) << expected_resolved;

  static const wchar_t* const kOrders[] = {L"plain-first", L"resolved-first"};
  for (const wchar_t* order : kOrders) {
    SCOPED_TRACE(testing_support::Narrow(order));
    testing_support::RunOptions options;
    options.timeout_ms = 30000;
    testing_support::RunResult result =
        testing_support::RunProgram(copy, L"\"" + copy + L"\" " + order, options);
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.out, "plain=" + expected_plain + "\nresolved=" + expected_resolved + "\n");
  }
}

TEST(OwnPath, PlainIsTheModulePathAndResolvedNamesTheSameFile) {
  wchar_t module[OWN_PATH_CAPACITY];
  ASSERT_GT(GetModuleFileNameW(nullptr, module, OWN_PATH_CAPACITY), 0u);
  const wchar_t* plain = get_own_plain_path();
  EXPECT_STREQ(plain, module);
  EXPECT_EQ(get_own_plain_path(), plain) << "the cache itself, every time";
  const wchar_t* resolved = get_own_resolved_path();
  EXPECT_EQ(get_own_resolved_path(), resolved);
  EXPECT_NE(std::wstring(resolved).compare(0, 4, L"\\\\?\\"), 0) << testing::PrintToString(std::wstring(resolved));
  // Same file, whatever form its directory takes.
  BY_HANDLE_FILE_INFORMATION info[2];
  const wchar_t* paths[2] = {plain, resolved};
  for (int i = 0; i < 2; i++) {
    HANDLE file = CreateFileW(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << testing_support::Narrow(paths[i]);
    ASSERT_TRUE(GetFileInformationByHandle(file, &info[i]));
    CloseHandle(file);
  }
  EXPECT_EQ(info[0].dwVolumeSerialNumber, info[1].dwVolumeSerialNumber);
  EXPECT_EQ(info[0].nFileIndexHigh, info[1].nFileIndexHigh);
  EXPECT_EQ(info[0].nFileIndexLow, info[1].nFileIndexLow);
  EXPECT_STREQ(plain, module) << "the resolved request left the plain cache alone";
}

}  // namespace
