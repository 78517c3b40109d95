// Text as the launcher stores it: UTF-16 (little-endian in every image and archive),
// from and to the UTF-8 that the packer works in.
#pragma once

#include <string>

namespace onefile {

// UTF-8 to UTF-16 code units; InputError for malformed UTF-8.
std::u16string Utf8ToUtf16(const std::string& text);

// UTF-16 units to UTF-8; an unpaired surrogate becomes its three-byte form.
std::string Utf16ToUtf8(const std::u16string& units);

// The UTF-16LE bytes of units, then one NUL unit: how a name or text is stored.
std::string Utf16LeZ(const std::u16string& units);

// The same for UTF-8 text; InputError for malformed UTF-8.
inline std::string Utf16LeZ(const std::string& utf8) { return Utf16LeZ(Utf8ToUtf16(utf8)); }

}  // namespace onefile
