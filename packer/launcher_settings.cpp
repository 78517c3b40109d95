#include "packer/launcher_settings.h"

#include "base/image_descriptor.h"

namespace onefile {

std::uint32_t EncodeSettings(const LauncherSettings& settings) {
  return (settings.sweep ? 0u : IMAGE_SETTING_NO_SWEEP) | (settings.console ? IMAGE_SETTING_CONSOLE : 0u) |
         (settings.main_is_program ? IMAGE_SETTING_MAIN_IS_PROGRAM : 0u) | (settings.cached ? IMAGE_SETTING_CACHED : 0u) |
         (settings.error_dialog ? 0u : IMAGE_SETTING_NO_ERROR_DIALOG);
}

LauncherSettings DecodeSettings(std::uint32_t bits) {
  LauncherSettings settings;
  settings.sweep = (bits & IMAGE_SETTING_NO_SWEEP) == 0;
  settings.console = (bits & IMAGE_SETTING_CONSOLE) != 0;
  settings.main_is_program = (bits & IMAGE_SETTING_MAIN_IS_PROGRAM) != 0;
  settings.cached = (bits & IMAGE_SETTING_CACHED) != 0;
  settings.error_dialog = (bits & IMAGE_SETTING_NO_ERROR_DIALOG) == 0;
  return settings;
}

}  // namespace onefile
