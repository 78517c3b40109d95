/*
 * Turns text from an input into text that an error line can show. One scan walks the bytes: a
 * well-formed printable UTF-8 sequence is copied whole, any other byte is escaped alone. Escapes
 * are plain ASCII and a backslash is copied as it is, so a second pass changes nothing.
 */
#include "packer/errors.h"

#include <cstdint>
#include <cstdio>

namespace onefile {
namespace {

// The length of the UTF-8 sequence of a printable character at text[at]; 0 for a
// control character or bytes that are no well-formed sequence.
std::size_t PrintableSequence(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length < 2 || at + length > text.size()) return 0;
  // The mask keeps the lead byte's value bits (0x1F, 0x0F or 0x07 for lengths 2 to 4): C3 A9 gives
  // 3 << 6 | 0x29 = 0xE9.
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // Refuses overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes start at.
  static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code >= 0x80 && code < 0xA0) return 0;  // C1 controls (U+009B is a terminal's CSI)
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (std::size_t length = PrintableSequence(text, at)) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    switch (text[at]) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[at]));
        out += hex;
      }
    }
    // Only one byte is consumed, so C3 41 becomes \xC3 and then a plain A.
    ++at;
  }
  return out;
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

}  // namespace onefile
