// Just enough of the PE/COFF format to check a main library and to find a payload in a
// built launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace onefile {

struct PeSection {
  std::string name;
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_size = 0;
};

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optional_magic = 0;  // 0x20B for PE32+
  std::uint16_t subsystem = 0;
  std::uint16_t dll_characteristics = 0;
  std::uint32_t export_rva = 0;
  std::uint32_t export_size = 0;
  std::uint32_t clr_rva = 0;   // the .NET (COM descriptor) header, 0 for native code
  std::uint32_t clr_size = 0;
  std::vector<PeSection> sections;
};

inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;
inline constexpr std::uint16_t kImageFileDll = 0x2000;
inline constexpr std::uint16_t kSubsystemWindowsGui = 2;
inline constexpr std::uint16_t kSubsystemWindowsConsole = 3;

// Parses the headers of bytes; nothing when they are not a PE image.
std::optional<PeImage> ParsePeImage(const std::string& bytes);

// The names that the export table of image exports; empty without one. Bounds are
// checked, a damaged table gives what could be read.
std::vector<std::string> ExportedNames(const std::string& bytes, const PeImage& image);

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
MainEntryCheck CheckMainEntry(const std::string& bytes, const std::string& name);

// True when name ends in ".exe" in any letter case.
bool EndsWithExe(const std::string& name);

}  // namespace onefile
