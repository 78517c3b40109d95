// The product strings of one build, and their escaped forms for the C source of the
// placeholders and for the resource script: one source for both.
#pragma once

#include <array>
#include <map>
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

// UTF-8 text as the inside of a C wide string literal L"..."; non-ASCII and control
// characters become \x escapes that end their literal, so no following hex digit joins
// them. InputError for malformed UTF-8 or a NUL character.
std::string EscapeForC(const std::string& text);

// UTF-8 text as the inside of a wide string L"..." of a windres resource script: quotes
// doubled, every unit outside printable ASCII a four-digit \x escape.
std::string EscapeForRc(const std::string& text);

// Every @NAME@ of template replaced by values[NAME]; a name without a value is a
// ToolError (the template and the packer disagree).
std::string Substitute(const std::string& text, const std::map<std::string, std::string>& values);

}  // namespace onefile
