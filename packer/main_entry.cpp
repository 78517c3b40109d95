// The main entry's check, on the PE model. The export table is searched in place: each
// name is compared where it lies, so a library of many long names costs no memory and
// one look-up per name.
#include "packer/main_entry.h"

#include <algorithm>
#include <cctype>

#include "packer/errors.h"
#include "packer/pe_image.h"

namespace onefile {
namespace {

// More exports than this means a damaged table, not a real library.
constexpr std::uint32_t kMaxExportNames = 1u << 20;

// IMAGE_EXPORT_DIRECTORY: its size, the count of names and the table of their RVAs.
constexpr std::uint32_t kExportDirectorySize = 40;
constexpr std::uint32_t kExportNameCount = 24;
constexpr std::uint32_t kExportNameTable = 32;

// The .NET header's flags, and the flag that marks an assembly holding no native code.
constexpr std::uint32_t kClrFlagsOffset = 16;
constexpr std::uint32_t kClrIlOnly = 0x1;

constexpr std::string_view kEntryExport = "run_code";

// True when the export name table of image holds wanted. A damaged table gives what
// could be read: names outside the file, or not ended inside their section, match nothing.
bool ExportsName(const PeImage& image, std::string_view wanted) {
  PeDataDirectory exports = image.Directory(pe::kExportDirectory);
  if (exports.rva == 0) return false;
  auto directory = image.BytesAt(exports.rva, kExportDirectorySize);
  if (!directory) return false;
  std::string_view table = image.BytesFrom(Read32(*directory, kExportNameTable));
  std::uint64_t count = std::min<std::uint64_t>({Read32(*directory, kExportNameCount), kMaxExportNames, table.size() / 4});
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view name = image.BytesFrom(Read32(table, 4 * i));
    if (name.size() > wanted.size() && name.compare(0, wanted.size(), wanted) == 0 && name[wanted.size()] == '\0') {
      return true;
    }
  }
  return false;
}

// A .NET header whose flags say the image holds IL only. An image whose header cannot
// be read counts as native: the loader decides then, not the packer.
bool IsIlOnlyAssembly(const PeImage& image) {
  PeDataDirectory clr = image.Directory(pe::kClrDirectory);
  if (clr.rva == 0) return false;
  auto header = image.BytesAt(clr.rva, kClrFlagsOffset + 4);
  return header && (Read32(*header, kClrFlagsOffset) & kClrIlOnly) != 0;
}

}  // namespace

MainEntryCheck CheckMainEntry(std::string_view bytes, const std::string& name) {
  MainEntryCheck check;
  auto image = ParsePeImage(bytes);
  if (!image) {
    check.problem = "is not a Windows executable file (no PE header)";
    return check;
  }
  if (image->machine != kMachineAmd64 || image->optional_magic != kPe32PlusMagic) {
    check.problem = "is not a 64-bit x86-64 (PE32+) image";
    return check;
  }
  if (image->characteristics & kImageFileDll) {
    if (!ExportsName(*image, kEntryExport)) check.problem = "does not export run_code";
    return check;
  }
  check.kind = MainKind::kProgram;
  // The launcher starts the file by its name in the unpacked folder; a program under
  // another extension is more likely a DLL whose flag was lost than a real program.
  if (!EndsWithExe(name)) {
    check.problem = "is not a DLL, and a program as main entry must be named *.exe (it is " + Quoted(name) + ")";
  } else if (image->subsystem != kSubsystemWindowsGui && image->subsystem != kSubsystemWindowsConsole) {
    check.problem = "is a program for subsystem " + std::to_string(image->subsystem) +
                    ", not a Windows GUI or console program";
  } else if (IsIlOnlyAssembly(*image)) {
    check.problem = "is a .NET assembly of IL only, not a native x86-64 program";
  }
  return check;
}

MainKind MainKindOfHead(std::string_view head) {
  // The fields themselves: a head holds the PE header's first bytes, not always its
  // section table.
  if (head.size() < pe::kDosHeaderSize || head.substr(0, 2) != "MZ") return MainKind::kLibrary;
  const std::uint64_t signature = Read32(head, pe::kDosNewHeader);
  if (signature + pe::kCoffHeaderEnd + 2 > head.size() || head.substr(signature, 4) != std::string_view("PE\0\0", 4)) {
    return MainKind::kLibrary;
  }
  auto field16 = [&](std::uint64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(head[at]) | static_cast<unsigned char>(head[at + 1]) << 8);
  };
  const bool program = field16(signature + pe::kCoffMachine) == kMachineAmd64 &&
                       field16(signature + pe::kCoffHeaderEnd + pe::kOptMagic) == kPe32PlusMagic &&
                       (field16(signature + pe::kCoffCharacteristics) & kImageFileDll) == 0;
  return program ? MainKind::kProgram : MainKind::kLibrary;
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".exe";
}

}  // namespace onefile
