// Fixture paths and scratch folders for the Windows tests.
#include "fixture_paths.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "process_runner.h"

namespace testing_support {

std::wstring LauncherPath(const std::wstring& name) { return ExecutableDirectory() + L"\\launchers\\" + name + L".exe"; }

std::wstring PayloadPath(const std::wstring& name) { return ExecutableDirectory() + L"\\payloads\\" + name + L".bin"; }

// Finds the payload by searching the launcher image for the stored payload file's complete bytes,
// so the two files must come from the same build.
std::string LauncherWithFrameByteInverted(const std::wstring& name, std::size_t frame_offset) {
  std::string image = ReadWholeFile(LauncherPath(name));
  std::string payload = ReadWholeFile(PayloadPath(name));
  std::size_t at = image.find(payload);
  // An empty payload needs its own test because find would match it at position 0. The header
  // takes 3 bytes, so with a 20-byte payload frame_offset 16 is the last one accepted.
  if (payload.empty() || at == std::string::npos || 3 + frame_offset >= payload.size()) {
    ADD_FAILURE() << "the payload of " << Narrow(name) << " is not in its launcher";
    return {};
  }
  std::size_t byte = at + 3 + frame_offset;
  // Inverting all eight bits guarantees a different byte, whatever was there: 0x0F becomes 0xF0.
  image[byte] = static_cast<char>(~image[byte]);
  return image;
}

std::size_t FrameLength(const std::wstring& name) {
  std::size_t payload = ReadWholeFile(PayloadPath(name)).size();
  // Header and trailer take 12 bytes together, so a payload of 100 gives 88. The comparison keeps
  // the unsigned subtraction from wrapping for a short or unreadable file.
  return payload > 12 ? payload - 12 : 0;
}

std::wstring FixturePath(const std::wstring& name) { return BesideExecutable(name); }

bool RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // A directory that is a reparse point takes the else branch, so the contents of a link's target
  // are not deleted.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        // Following these two entries would recurse into the same folder again or climb into its
        // parent.
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (FindNextFileW(find, &data));
      // The search must be closed before the folder is removed, as its open handle keeps the
      // folder in use.
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  } else {
    // DeleteFileW refuses a read-only file, so the attributes are cleared first.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // DeleteFileW fails on a directory link; RemoveDirectoryW then removes the link itself.
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
  }
  // Failures of the single deletions are ignored above; only this last look decides the result.
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::wstring ScratchDirectory() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
  // Names of parameterized tests contain slashes, which Windows would take as folder separators:
  // "Suite.Name/3" becomes "Suite.Name_3".
  std::replace(name.begin(), name.end(), '/', '_');
  std::wstring root = ExecutableDirectory() + L"\\scratch";
  CreateDirectoryW(root.c_str(), nullptr);
  std::wstring folder = root + L"\\" + std::wstring(name.begin(), name.end());
  // A second call within the same test empties the folder again, so call it once and keep the
  // path.
  RemoveTree(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::wstring ListDirectory(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // The order of enumeration depends on the file system; sorting lets tests compare with a fixed
  // string such as "a,b".
  std::sort(names.begin(), names.end());
  std::wstring out;
  for (const auto& name : names) out += (out.empty() ? L"" : L",") + name;
  return out;
}

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadWholeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(file);
  return out;
}

void WriteWholeFile(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // The assertion leaves only this function; the calling test is marked as failed but goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace testing_support
