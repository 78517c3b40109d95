// Entry name rules: a name must become the same relative path on every Windows machine.
#include "packer/entry_names.h"

#include <algorithm>
#include <cwctype>
#ifdef _WIN32
#include <windows.h>
#endif
#include <clocale>
#include <unordered_map>

#include "packer/errors.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Device names that Windows opens instead of a file, with any extension and
// trailing spaces before it.
bool IsReservedDeviceName(const std::string& component) {
  std::string stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = Upper(stem);
  static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* reserved : kReserved) {
    if (stem == reserved) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::optional<std::string> ComponentProblem(const std::string& component) {
  if (component.empty()) return "has an empty path component";
  if (component == "." || component == "..") return "has a \".\" or \"..\" component";
  for (unsigned char c : component) {
    if (c < 0x20) return "holds a control character";
    if (std::string("<>:\"/|?*").find(static_cast<char>(c)) != std::string::npos) {
      return std::string("holds the character '") + static_cast<char>(c) + "', which Windows forbids";
    }
  }
  if (component.back() == '.' || component.back() == ' ') {
    return "has a component \"" + component + "\" that ends with a dot or space";
  }
  if (IsReservedDeviceName(component)) {
    return "has the reserved device name \"" + component + "\"";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EntryNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  std::u16string units;
  try {
    units = Utf8ToUtf16(name);
  } catch (const InputError&) {
    return "is not valid UTF-8";
  }
  if (name[0] == '\\') return "is absolute";
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return "holds a drive";
  }
  if (name.find(':') != std::string::npos) return "holds a colon";
  if (units.size() > kMaxNameUnits) {
    return "is " + std::to_string(units.size()) + " UTF-16 units long, more than " +
           std::to_string(kMaxNameUnits);
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find('\\', start);
    auto problem = ComponentProblem(name.substr(start, end == std::string::npos ? end : end - start));
    if (problem) return problem;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::u16string FoldCase(const std::u16string& name) {
  std::u16string out = name;
#ifdef _WIN32
  // The C runtime's towupper knows only ASCII here (its "C" locale, and it has no UTF-8
  // one); the system's invariant upper-casing is what the file system's own table
  // follows. It maps unit by unit and leaves surrogates alone.
  if (!out.empty()) {
    std::wstring wide(out.begin(), out.end());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), wide.data(),
                      static_cast<int>(wide.size()), nullptr, nullptr, 0) == static_cast<int>(wide.size())) {
      out.assign(wide.begin(), wide.end());
    }
  }
#else
  // towupper needs a locale that knows more than ASCII; C.UTF-8 is always present.
  static const bool locale_ready = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)locale_ready;
  for (char16_t& unit : out) {
    // Windows upcases unit by unit; surrogates stay as they are.
    if (unit < 0xD800 || unit > 0xDFFF) {
      unit = static_cast<char16_t>(std::towupper(static_cast<wint_t>(unit)));
    }
  }
#endif
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> FindDuplicateName(const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [it, fresh] = seen.emplace(names[i], i);
    if (!fresh) return std::make_pair(it->second, i);
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> FindCaseCollision(const std::vector<std::string>& names) {
  std::unordered_map<std::u16string, std::size_t> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [it, fresh] = seen.emplace(FoldCase(Utf8ToUtf16(names[i])), i);
    if (!fresh && names[it->second] != names[i]) return std::make_pair(it->second, i);
  }
  return std::nullopt;
}

bool EntryPathMayOverflow(const std::string& name) {
  return kTypicalTargetPrefixUnits + Utf8ToUtf16(name).size() > kMaxEntryPathUnits;
}

}  // namespace onefile
