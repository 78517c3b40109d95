// What a main entry must be for the launcher to run it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace onefile {

// What a main entry is: a DLL that the launcher's child loads and calls, or a program
// that the launcher starts itself.
enum class MainKind { kLibrary, kProgram };

// The main entry's kind, or why bytes (packed under the entry name name) cannot be one:
// a PE32+ x86-64 DLL that exports run_code, or a PE32+ x86-64 program for the Windows
// GUI or console subsystem, in native code, whose name ends in ".exe".
struct MainEntryCheck {
  MainKind kind = MainKind::kLibrary;
  std::optional<std::string> problem;
};
MainEntryCheck CheckMainEntry(std::string_view bytes, const std::string& name);

// The kind of a main entry whose first bytes (at least its headers: kMainEntryHeadBytes
// of them, or all when it is shorter, and as far as its PE header's optional header
// magic) are head, as a stored payload holds it: a program when head's headers are
// those of a PE32+ x86-64 image without the DLL flag, else a library. Only the headers are read, which the x86 filter never changes; the entry was
// checked in full when its payload was packed.
inline constexpr std::size_t kMainEntryHeadBytes = 1u << 16;
MainKind MainKindOfHead(std::string_view head);

// True when name ends in ".exe" in any letter case.
bool EndsWithExe(const std::string& name);

}  // namespace onefile
