// Test replacements of system calls, through the launcher's one seam
// (base/system_calls.h): a replaced row answers every later call of the launcher code
// linked into the test, until the test puts the system's own function back (the
// previous function, or nullptr).
#pragma once

#include "base/system_calls.h"

namespace testing_support {

// Replaces the row called name (e.g. "CreateFileW") by replacement; returns the row's
// function until now, or nullptr when name is no row.
inline void* HookSystemCall(const char* name, void* replacement) { return override_system_call(name, replacement); }

// HookSystemCall with the function's own type.
template <typename Function>
Function HookSystemCallAs(const char* name, Function replacement) {
  return reinterpret_cast<Function>(HookSystemCall(name, reinterpret_cast<void*>(replacement)));
}

}  // namespace testing_support
