// Standard output lists the payload alone, the same for a launcher and for its payload
// file; what only a launcher has goes to standard error.
#include "packer/list_command.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/payload_format.h"
#include "packer/errors.h"
#include "packer/files.h"
#include "packer/launcher_image.h"
#include "packer/manifest.h"
#include "packer/payload_reader.h"

namespace onefile {

int ListFile(const std::string& path) {
  std::string bytes = ReadWholeFile(PathFromUtf8(path), FileOrigin::kUserInput);
  std::string_view payload = bytes;
  // A launcher is parsed once; everything list says of it comes from that one reading.
  std::optional<PackedLauncher> launcher;
  std::string execution_level;
  if (!HasPayloadHeader(bytes)) {
    auto image = ParsePeImage(bytes);
    if (!image) throw InputError(path + ": neither a payload nor a Windows executable");
    try {
      launcher = ReadPackedLauncher(*image);
    } catch (const InputError& error) {
      throw InputError(path + ": " + error.what());
    }
    if (!launcher) throw InputError(path + ": no payload found in the executable");
    if (auto manifest = ManifestOfImage(*image)) execution_level = ExecutionLevelOf(*manifest);
    payload = launcher->payload;
  }
  // Each entry is printed as it is decoded: a listing costs no memory per entry beyond
  // the names the twin check keeps.
  std::uint64_t count = 0, total = 0;
  try {
    DecodePayload(payload, [&](const ListedEntry& entry) {
      std::printf("%12llu  %s\n", static_cast<unsigned long long>(entry.size), Printable(entry.name).c_str());
      ++count;
      total += entry.size;
    });
  } catch (const InputError& error) {
    throw InputError(path + ": " + error.what());
  }
  // Sizes are the files' own: the filter changes bytes, never lengths.
  std::printf("%llu %s, %llu bytes, payload %zu bytes%s\n", static_cast<unsigned long long>(count), count == 1 ? "entry" : "entries",
              static_cast<unsigned long long>(total), payload.size(), IsX86Filtered(payload) ? ", x86 filter" : "");
  if (!launcher) return 0;
  // The launcher's build settings go to standard error: standard output lists the
  // payload alone, the same for a launcher and for its payload file.
  std::fprintf(stderr, "form: %s, main entry: %s\n", launcher->console_subsystem ? "console" : "windowed (GUI)",
               launcher->settings.main_is_program ? "a program (.exe)" : "a DLL (run_code)");
  // A build with its own target directory says where it unpacks and how.
  if (!launcher->target_spec.empty()) {
    std::fprintf(stderr, "target directory: %s\n", Printable(launcher->target_spec).c_str());
    if (launcher->settings.cached) {
      std::fprintf(stderr, "mode: cached, in the folder %s below it\n", Printable(launcher->digest).c_str());
      std::fprintf(stderr, "  (temporary where a folder from the spec's root down is not the user's alone)\n");
    } else {
      std::fprintf(stderr, "mode: temporary, a new folder for every start\n");
    }
  }
  if (!launcher->splash_pixels.empty()) {
    std::fprintf(stderr, "splash: %ux%u pixels, shown until the application's first window, at most %u s\n",
                 launcher->splash_width, launcher->splash_height, launcher->splash_timeout);
  }
  std::fprintf(stderr, "execution level: %s\n",
               execution_level.empty() ? "none named in the manifest" : execution_level.c_str());
  std::fprintf(stderr, "launcher: sweep=%s\n", launcher->settings.sweep ? "on" : "off");
  return 0;
}

}  // namespace onefile
