// Replacing a function for third-party code linked into a test executable (libzstd's
// allocations): its import table is patched. The launcher's own calls go through its
// seam instead (system_call_hook.h), which this does not reach.
#pragma once

namespace testing_support {

// Replaces the import of function from dll (case-insensitive) in the running
// executable's import table by replacement and returns the previous address, or
// nullptr when the executable does not import it.
void* HookImport(const char* dll, const char* function, void* replacement);

// HookImport with the function's own type: returns the previous address as Function.
template <typename Function>
Function HookImportAs(const char* dll, const char* function, Function replacement) {
  return reinterpret_cast<Function>(HookImport(dll, function, reinterpret_cast<void*>(replacement)));
}

}  // namespace testing_support
