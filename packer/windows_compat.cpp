// Windows forms of the POSIX calls in windows_compat.h.
#include "packer/windows_compat.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

extern "C" char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  // The length test comes first, so that pattern + length - 6 cannot point before the text.
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // All six places are rewritten on each attempt, so pattern is changed even when the call
    // fails.
    for (std::size_t i = length - 6; i < length; ++i) pattern[i] = kLetters[pick() % (sizeof kLetters - 1)];
    if (CreateDirectoryW(std::filesystem::path(pattern).wstring().c_str(), /* lpSecurityAttributes */ nullptr)) {
      return pattern;
    }
    // Only a name already taken is worth another try; other errors would likely repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  errno = EEXIST;
  return nullptr;
}
