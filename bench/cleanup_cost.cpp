// bench-cleanup: the launcher's deletion of an unpacked tree (a run's clean-up of the
// folder it made, checked by identity) against the least any deletion of it can do with
// the same system: a FindFirstFileExW + DeleteFileW + RemoveDirectoryW walk.
//
//   bench-cleanup.exe ROUNDS PARENT [FOLDERS FILES [FILE_KIB]]
//
// Every round makes two trees of FOLDERS folders x FILES files of FILE_KIB KiB each
// below PARENT (default 100 x 30 x 1, an unpacked application's shape; FOLDERS 0 puts
// the files in the tree's root, as 0 4 131072 does for four large files) and deletes one with each
// method, the order swapped every round so drift on the machine hits both alike; one
// untimed warm-up round first (it also pays for the libraries the launcher's deletion
// loads on first use, which an in-process loop pays only once). Prints
// "plain_ms=.. launcher_ms=.. first_launcher_ms=.. first_plain_ms=.. entries=..", medians,
// and the warm-up round's times. A tree left behind by either method ends with exit code 1.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"

namespace {

// Files are written in pieces of this size.
constexpr DWORD kWriteBytes = 1024 * 1024;

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

[[noreturn]] void Fail(const char* what, const std::wstring& path) {
  std::fprintf(stderr, "bench-cleanup: %s: %ls (%lu)\n", what, path.c_str(), GetLastError());
  std::exit(1);
}

void MakeFiles(const std::wstring& folder, int files, unsigned long long file_bytes) {
  static const std::vector<char> content(kWriteBytes, 'x');
  for (int f = 0; f < files; ++f) {
    std::wstring path = folder + L"\\file_" + std::to_wstring(f) + L".dat";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot create", path);
    for (unsigned long long left = file_bytes; left > 0;) {
      DWORD piece = static_cast<DWORD>(std::min<unsigned long long>(left, kWriteBytes));
      DWORD written = 0;
      if (!WriteFile(file, content.data(), piece, &written, nullptr) || written != piece) Fail("cannot write", path);
      left -= piece;
    }
    CloseHandle(file);
  }
}

void MakeTree(const std::wstring& root, int folders, int files, unsigned long long file_bytes) {
  if (!CreateDirectoryW(root.c_str(), nullptr)) Fail("cannot create", root);
  if (folders == 0) MakeFiles(root, files, file_bytes);
  for (int d = 0; d < folders; ++d) {
    std::wstring folder = root + L"\\folder_" + std::to_wstring(d);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) Fail("cannot create", folder);
    MakeFiles(folder, files, file_bytes);
  }
}

// The reference: one pass, each entry deleted where the walk finds it.
void PlainDelete(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                 /* lpSearchFilter */ nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (entry.cFileName[0] == L'.' &&
          (entry.cFileName[1] == L'\0' || (entry.cFileName[1] == L'.' && entry.cFileName[2] == L'\0'))) {
        continue;
      }
      std::wstring path = folder + L"\\" + entry.cFileName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        PlainDelete(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 5 && argc != 6) {
    std::fputs("usage: bench-cleanup.exe ROUNDS PARENT [FOLDERS FILES [FILE_KIB]]\n", stderr);
    return 2;
  }
  int rounds = std::max(1, _wtoi(argv[1]));
  std::wstring parent = argv[2];
  int folders = argc >= 5 ? std::max(0, _wtoi(argv[3])) : 100;
  int files = argc >= 5 ? std::max(1, _wtoi(argv[4])) : 30;
  unsigned long long file_bytes = argc == 6 ? std::max(1, _wtoi(argv[5])) * 1024ull : 1024;
  std::vector<double> plain_ms, launcher_ms;
  double first_launcher_ms = 0, first_plain_ms = 0;
  for (int round = 0; round <= rounds; ++round) {
    std::wstring base = parent + L"\\cleanup_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(round);
    std::wstring plain_root = base + L"_plain", launcher_root = base + L"_launcher";
    MakeTree(plain_root, folders, files, file_bytes);
    MakeTree(launcher_root, folders, files, file_bytes);
    double plain = 0, launcher = 0;
    for (int step = 0; step < 2; ++step) {
      bool plain_now = (step == 0) == (round % 2 == 0);
      static made_folder made;
      if (!plain_now) {
        // As a run records the folder it made when it makes it, outside the timing.
        wcscpy(made.path, launcher_root.c_str());
        remember_made_directory(&made);
        made.made = true;
      }
      double t0 = NowMs();
      if (plain_now) {
        PlainDelete(plain_root);
      } else {
        delete_target_directory(&made);
      }
      double elapsed = NowMs() - t0;
      (plain_now ? plain : launcher) = elapsed;
    }
    if (Exists(plain_root)) Fail("the plain walk left", plain_root);
    if (Exists(launcher_root)) Fail("the launcher's deletion left", launcher_root);
    if (round == 0) {
      first_launcher_ms = launcher;
      first_plain_ms = plain;
      continue;
    }
    plain_ms.push_back(plain);
    launcher_ms.push_back(launcher);
  }
  std::printf("plain_ms=%.3f launcher_ms=%.3f first_launcher_ms=%.3f first_plain_ms=%.3f entries=%d\n",
              Median(plain_ms), Median(launcher_ms), first_launcher_ms, first_plain_ms,
              (folders == 0 ? 1 : folders) * files + folders);
  std::fflush(stdout);
  return 0;
}
