// Import table patching for counting wrappers.
#include "iat_hook.h"

#include <windows.h>

#include <cstring>

namespace testing_support {

// Walks the import descriptors to the DLL, then its names to the function, and swaps the address
// in the matching slot. Passing the returned address back as replacement undoes the hook.
void* HookImport(const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return nullptr;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); import->Name != 0;
       ++import) {
    if (_stricmp(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
    // The loader overwrites FirstThunk with addresses, while OriginalFirstThunk still leads to the
    // names. Both arrays have the same order, so they are advanced in step.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // An import by ordinal carries no name, so its value must not be followed as an offset to
      // one.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) != 0) continue;
      DWORD old_protection = 0;
      // The table may lie in read-only memory, where the write below would fault.
      VirtualProtect(&addresses->u1.Function, sizeof(void*), PAGE_READWRITE, &old_protection);
      void* previous = reinterpret_cast<void*>(addresses->u1.Function);
      addresses->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&addresses->u1.Function, sizeof(void*), old_protection, &old_protection);
      return previous;
    }
  }
  return nullptr;
}

}  // namespace testing_support
