// Product strings: the version and the checks of the texts.
#include "packer/product_info.h"

#include "packer/errors.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

std::u16string CheckedUnits(const std::string& text) {
  std::u16string units = Utf8ToUtf16(text);
  if (units.find(u'\0') != std::u16string::npos) throw InputError("a product string holds a NUL character");
  return units;
}

}  // namespace

std::optional<std::array<unsigned, 4>> ParseVersion(const std::string& text) {
  std::array<unsigned, 4> parts{};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t digits = 0;
    unsigned long value = 0;
    // Six digits at most keep value from overflowing, yet let 65536 be read and refused below. A
    // seventh digit fails the dot check or the end check.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 65535) return std::nullopt;
    parts[i] = static_cast<unsigned>(value);
    if (i < 3) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
  }
  // Refuses whatever follows the fourth part, such as the .5 of 1.2.3.4.5.
  if (at != text.size()) return std::nullopt;
  return parts;
}

// The converted text is dropped; the conversion runs for what it throws.
void CheckProductString(const std::string& text) { CheckedUnits(text); }

}  // namespace onefile
