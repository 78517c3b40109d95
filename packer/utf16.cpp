// UTF-8 and UTF-16, by hand: the packer must convert the same way on every host, whatever
// the C runtime's locale.
#include "packer/utf16.h"

#include <cstdint>

#include "packer/errors.h"
#include "packer/le_bytes.h"

namespace onefile {

// Each round takes one whole character: the lead byte gives the top bits and the number of
// continuation bytes, each of which adds six bits.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::uint32_t code = 0;
    int extra = 0;
    if (c < 0x80) { code = c; }
    else if ((c & 0xE0) == 0xC0) { code = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { code = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { code = c & 0x07; extra = 3; }
    else throw InputError("name is not valid UTF-8: " + Quoted(text));
    // The last continuation byte is at i + extra and must lie inside the text before the loop
    // below reads it.
    if (i + extra >= text.size() && extra > 0) {
      throw InputError("name is not valid UTF-8: " + Quoted(text));
    }
    for (int k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw InputError("name is not valid UTF-8: " + Quoted(text));
      code = (code << 6) | (next & 0x3F);
    }
    // The smallest code that needs each length, indexed by extra. It refuses overlong forms: C0 AF
    // decodes to 0x2F, below 0x80. Codes past 0x10FFFF and surrogates are refused too.
    static const std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      throw InputError("name is not valid UTF-8: " + Quoted(text));
    }
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += 1 + extra;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t code = units[i];
    // A high surrogate is joined only with a low one right after it, and ++i then consumes both. A
    // lone one such as D800 falls to the three-byte branch as ED A0 80, which Utf8ToUtf16 refuses,
    // so such text does not round-trip.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      // The shift binds tighter than the bitwise or: U+00E9 gives C3, then A9.
      out.push_back(static_cast<char>(0xC0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

// The size is 2 * units + 2 bytes: "ab" takes 6, the last two being the NUL unit.
std::string Utf16LeZ(const std::u16string& units) {
  std::string out;
  out.reserve(2 * units.size() + 2);
  for (char16_t unit : units) AppendLe(out, unit, 2);
  AppendLe(out, 0, 2);
  return out;
}

}  // namespace onefile
