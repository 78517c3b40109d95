// The product strings of one build: one source for the placeholders and the version
// resource.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace onefile {

struct ProductInfo {
  std::string company;
  std::string product;
  std::string version;      // dotted four-part, "1.2.3.4"
  std::string description;
  std::string copyright;
  std::string file_name;    // InternalName: the .exe's name without ".exe"
};

// The four parts of a dotted version A.B.C.D (each 0 to 65535); nothing when the text
// is not one.
std::optional<std::array<unsigned, 4>> ParseVersion(const std::string& text);

// InputError for text that cannot be a product string: malformed UTF-8 or a NUL
// character (the launcher and the version resource both end a text at NUL).
void CheckProductString(const std::string& text);

}  // namespace onefile
