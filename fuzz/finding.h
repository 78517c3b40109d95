// How a fuzz target reports a finding of its own checks: a trap, which libFuzzer keeps
// as a crash with its input; in the replay, an exit code, which a test expecting the
// failure of an open fault can count on (ctest does not invert a signal).
#pragma once

#include <stdio.h>
#include <unistd.h>

namespace fuzz {

[[noreturn]] inline void Found(const char* what) {
  fprintf(stderr, "finding: %s\n", what);
#ifdef ONEFILE_FUZZ_REPLAY
  fflush(stderr);
  _exit(3);
#else
  __builtin_trap();
#endif
}

}  // namespace fuzz
