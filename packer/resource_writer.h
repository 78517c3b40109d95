// The resource section of a launcher: manifest, version information and icon group, all
// language neutral, laid out as the loader and the shell read them.
#pragma once

#include <cstdint>
#include <string>

#include "packer/product_info.h"

namespace onefile {

struct LauncherResources {
  std::string manifest;      // RT_MANIFEST 1, the file's bytes as they are
  std::string version_info;  // RT_VERSION 1, from VersionInfo()
  std::string icon;          // .ico bytes: RT_GROUP_ICON 1 and RT_ICON 1..n in the file's order
};

// The VS_VERSIONINFO block of product: file and product version from its dotted
// version, flags mask 0x3F, VOS__WINDOWS32, VFT_APP, and one string table "000004b0"
// with CompanyName, ProductName, FileDescription, LegalCopyright, ProductVersion,
// FileVersion, OriginalFilename and InternalName, translation 0x0000/1200. InputError
// for a version that is not A.B.C.D or text that is no UTF-8.
std::string VersionInfo(const ProductInfo& product);

// The bytes of a .rsrc section that the loader maps at section_rva: the directory tree
// (type, id, language 0), its data entries and the data. ToolError for an .ico whose
// directory does not fit its bytes (IconProblem has checked every icon that gets here).
std::string ResourceSection(std::uint32_t section_rva, const LauncherResources& resources);

}  // namespace onefile
