// bench-trust: what the folder trust rule costs a start, against one plain look at the
// same folder.
//
//   bench-trust.exe ROUNDS FOLDER...
//
// For each FOLDER (existing), times ROUNDS checks of it and every level above it
// (check_folder_chain, then release_folder_chain) and ROUNDS GetFileAttributesW calls of
// it, printing "folder=.. passes=.. first_us=.. levels_median_us=.. plain_median_us=.."; the first
// check is a start's (a group-writable level reads the account files once a process).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "target/trust/folder_trust.h"

namespace {

double Micros(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-trust.exe ROUNDS FOLDER...\n");
    return 2;
  }
  int rounds = std::max(1, _wtoi(argv[1]));
  for (int f = 2; f < argc; f++) {
    std::vector<double> checks, plain;
    bool passes = true;
    for (int i = 0; i < rounds; i++) {
      folder_chain chain = FOLDER_CHAIN_EMPTY;
      DWORD error = 0;
      LARGE_INTEGER start, end;
      QueryPerformanceCounter(&start);
      passes = check_folder_chain(argv[f], /* may_create */ false, &chain, &error) && passes;
      release_folder_chain(&chain);
      QueryPerformanceCounter(&end);
      checks.push_back(Micros(start, end));
      QueryPerformanceCounter(&start);
      GetFileAttributesW(argv[f]);
      QueryPerformanceCounter(&end);
      plain.push_back(Micros(start, end));
    }
    std::printf("folder=%ls passes=%d first_us=%.0f levels_median_us=%.0f plain_median_us=%.0f\n", argv[f],
                passes ? 1 : 0, checks.front(), Median(checks), Median(plain));
  }
  return 0;
}
