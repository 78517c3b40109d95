// What the packer's fuzz targets share: a file for readers that take a path, the one rule
// for outcomes, and the checks of what a reader accepted.
//
// A reader may refuse its input with the packer's own errors, which become one-line
// messages: main prints them through Printable, and the printed line must hold no
// control character (an input's raw bytes could put a line break or a terminal escape
// into it). Anything else that escapes (a C++ library exception, a crash, a sanitizer
// report) is a finding.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/entry_name_rules.h"
#include "fuzz/finding.h"
#include "fuzz/payload_reference.h"
#include "packer/errors.h"
#include "packer/payload_reader.h"
#include "packer/utf16.h"

namespace fuzz {

[[noreturn]] inline void Finding(const std::string& what) { Found(what.c_str()); }

// The bytes as a file of this process's own, rewritten for every input.
inline std::filesystem::path AsFile(const uint8_t* data, size_t size, const char* extension) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("onefile-fuzz-" + std::to_string(getpid()) + extension);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) __builtin_trap();
  if (size > 0 && fwrite(data, 1, size, file) != size) __builtin_trap();
  fclose(file);
  return path;
}

inline void CheckMessage(const char* raw) {
  std::string line = onefile::Printable(raw);
  const char* message = line.c_str();
  for (const char* c = message; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F) Finding(std::string("a control character in the message: ") + message);
  }
}

// Runs body; true when it returned, false when it refused with the packer's own error.
template <typename Body>
bool Refusable(Body body) {
  try {
    body();
    return true;
  } catch (const onefile::InputError& error) {
    CheckMessage(error.what());
  } catch (const onefile::ToolError& error) {
    CheckMessage(error.what());
  }
  return false;
}

// A listing the packer accepted must be what the launcher accepts too: one frame and
// the trailer, an archive that ends at its end marker, every name by the entry name
// rule, no name twice.
inline void CheckAcceptedListing(const uint8_t* payload, size_t size, const std::vector<onefile::ListedEntry>& entries) {
  PayloadReference reference = ReferenceOf(payload, size);
  if (reference.too_large) return;
  if (!reference.one_frame_then_trailer) Finding("listed a payload that is not one frame and the trailer");
  if (!reference.archive_whole) Finding("listed an archive that does not end at its end marker");
  if (reference.names.size() != entries.size()) Finding("listed another number of entries than the archive holds");
  std::set<std::u16string> seen;
  for (const std::u16string& name : reference.names) {
    if (check_entry_name(name.data(), name.size()).fault != ENTRY_NAME_FINE) {
      Finding("listed a name the launcher refuses: " + onefile::Utf16ToUtf8(name));
    }
    if (!seen.insert(name).second) Finding("listed a name twice: " + onefile::Utf16ToUtf8(name));
  }
}

}  // namespace fuzz
