// Escaping of product strings for C and for windres.
#include "packer/product_info.h"

#include <cstdio>

#include "packer/payload_writer.h"

namespace onefile {
namespace {

std::u16string CheckedUnits(const std::string& text) {
  std::u16string units = Utf8ToUtf16(text);
  if (units.find(u'\0') != std::u16string::npos) throw InputError("a product string holds a NUL character");
  return units;
}

std::string Hex4(char16_t unit) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%04x", static_cast<unsigned>(unit));
  return buffer;
}

}  // namespace

std::optional<std::array<unsigned, 4>> ParseVersion(const std::string& text) {
  std::array<unsigned, 4> parts{};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t digits = 0;
    unsigned long value = 0;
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
  if (at != text.size()) return std::nullopt;
  return parts;
}

std::string EscapeForC(const std::string& text) {
  std::string out;
  for (char16_t unit : CheckedUnits(text)) {
    if (unit == '"' || unit == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(unit));
    } else if (unit >= 0x20 && unit < 0x7F && unit != '?') {
      // '?' stays out so that no trigraph can form.
      out.push_back(static_cast<char>(unit));
    } else {
      // A \x escape takes every hex digit that follows, so the literal ends here and
      // the next one continues the same string.
      out += Hex4(unit) + "\" L\"";
    }
  }
  return out;
}

std::string EscapeForRc(const std::string& text) {
  std::string out;
  for (char16_t unit : CheckedUnits(text)) {
    if (unit == '"') {
      out += "\"\"";
    } else if (unit == '\\') {
      out += "\\\\";
    } else if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      // windres reads at most four hex digits in a wide string's \x escape.
      out += Hex4(unit);
    }
  }
  return out;
}

std::string Substitute(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t open = text.find('@', at);
    if (open == std::string::npos) break;
    std::size_t close = text.find('@', open + 1);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 1, close - open - 1);
    bool is_name = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") == std::string::npos;
    if (!is_name) {
      out.append(text, at, open + 1 - at);
      at = open + 1;
      continue;
    }
    auto value = values.find(name);
    if (value == values.end()) throw ToolError("template placeholder @" + name + "@ has no value");
    out.append(text, at, open - at);
    out += value->second;
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace onefile
