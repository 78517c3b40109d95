// The DLLs a PE image names for the loader: its import table and its delay-load table,
// read on the PE model, every place checked against the bytes there are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pe_image.h"

namespace onefile {

inline constexpr std::uint16_t kMachineI386 = 0x14C;
inline constexpr std::uint16_t kPe32Magic = 0x10B;

// The names of the DLLs that image imports (PE32 or PE32+), as the image spells them:
// the import table's in table order, then the delay-load table's, each name once
// (letter case aside). A damaged table gives what could be read before the damage: a
// descriptor or name outside the file's section data ends its table, and a name not
// ended inside its section, or longer than a file name can be, is left out.
std::vector<std::string> ImportedDllNames(const PeImage& image);

}  // namespace onefile
