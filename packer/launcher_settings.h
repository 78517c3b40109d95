// The settings bits of a launcher's image descriptor (IMAGE_SETTING_* of
// base/image_descriptor.h) as the packer sees them: written by the PE writer, read back
// by the reader of packed launchers, through this one pair.
#pragma once

#include <cstdint>

namespace onefile {

struct LauncherSettings {
  bool sweep = true;             // false: IMAGE_SETTING_NO_SWEEP
  bool console = false;          // the console form
  bool main_is_program = false;  // the main entry is an .exe the launcher starts itself
  bool cached = false;           // cached mode
  bool error_dialog = true;      // false: IMAGE_SETTING_NO_ERROR_DIALOG
};

// The descriptor's settings field for settings; all defaults give 0.
std::uint32_t EncodeSettings(const LauncherSettings& settings);

// The settings a descriptor's field holds; bits this packer does not know are ignored.
LauncherSettings DecodeSettings(std::uint32_t bits);

}  // namespace onefile
