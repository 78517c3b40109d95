// Entry names: the launcher's own rule (base/entry_name_rules.h) in the packer's words,
// and the checks across names that only the packer can make.
#include "packer/entry_names.h"

#include <algorithm>
#include <cwctype>
#ifdef _WIN32
#include <windows.h>
#endif
#include <clocale>
#include <unordered_map>

#include "base/entry_name_rules.h"
#include "packer/errors.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

// The verdict counts in UTF-16 units, so the component is cut out before the conversion; in UTF-8
// the same offsets would miss after a non-ASCII character.
std::string Utf8Of(const std::u16string& units, const entry_name_verdict& verdict) {
  return Utf16ToUtf8(units.substr(verdict.component_start, verdict.component_length));
}

}  // namespace

std::optional<std::string> EntryNameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  std::u16string units;
  try {
    // The conversion reports bad UTF-8 by throwing; caught here, it becomes a reason like the
    // others, which the caller can put after the name.
    units = Utf8ToUtf16(name);
  } catch (const InputError&) {
    return "is not valid UTF-8";
  }
  return EntryNameProblem(units);
}

std::optional<std::string> EntryNameProblem(const std::u16string& units) {
  entry_name_verdict verdict = check_entry_name(units.data(), units.size());
  switch (verdict.fault) {
    case ENTRY_NAME_FINE:
      return std::nullopt;
    case ENTRY_NAME_EMPTY:
      return "is empty";
    case ENTRY_NAME_UNPAIRED_SURROGATE:
      return "holds an unpaired surrogate (it is no Unicode text)";
    case ENTRY_NAME_ABSOLUTE:
      return "is absolute";
    case ENTRY_NAME_DRIVE:  // "C:x" is a colon too: the rule tells them apart, a user need not
    case ENTRY_NAME_COLON:
      return "holds a colon (:), which no Windows file name may";
    case ENTRY_NAME_TOO_LONG:
      return "is " + std::to_string(units.size()) + " UTF-16 units long, more than " + std::to_string(kMaxNameUnits);
    case ENTRY_NAME_EMPTY_COMPONENT:
      return "has an empty path component";
    case ENTRY_NAME_DOT_COMPONENT:
      return "has a \".\" or \"..\" component";
    case ENTRY_NAME_CONTROL_CHARACTER:
      return "holds a control character";
    case ENTRY_NAME_FORBIDDEN_CHARACTER:
      return std::string("holds the character '") + static_cast<char>(verdict.unit) + "', which Windows forbids";
    case ENTRY_NAME_TRAILING_DOT_OR_SPACE:
      return "has a component " + Quoted(Utf8Of(units, verdict)) + " that ends with a dot or space";
    case ENTRY_NAME_DEVICE:
      return "has the reserved device name " + Quoted(Utf8Of(units, verdict));
  }
  return "breaks a name rule";
}

std::u16string FoldCase(const std::u16string& name) {
  std::u16string out = name;
#ifdef _WIN32
  // The C runtime's towupper knows only ASCII here (its "C" locale, and it has no UTF-8
  // one); the system's invariant upper-casing is what the file system's own table
  // follows. It maps unit by unit and leaves surrogates alone.
  if (!out.empty()) {
    std::wstring wide(out.begin(), out.end());
    // Upper-casing may write over its own source, as the length stays the same. If the call fails,
    // out keeps its original case.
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
    // emplace leaves an existing entry alone, so it->second is the earlier index: a, b, a gives
    // (0, 2).
    auto [it, fresh] = seen.emplace(names[i], i);
    if (!fresh) return std::make_pair(it->second, i);
  }
  return std::nullopt;
}

// Bad UTF-8 makes the conversion throw here, so the names should have passed EntryNameProblem
// first.
std::optional<std::pair<std::size_t, std::size_t>> FindCaseCollision(const std::vector<std::string>& names) {
  std::unordered_map<std::u16string, std::size_t> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [it, fresh] = seen.emplace(FoldCase(Utf8ToUtf16(names[i])), i);
    // An exact repeat is passed over, and the map still holds the first spelling: A, A, a gives
    // (0, 2).
    if (!fresh && names[it->second] != names[i]) return std::make_pair(it->second, i);
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> FindFileFolderClash(const std::vector<std::string>& names) {
  std::unordered_map<std::u16string, std::size_t> files;
  std::vector<std::u16string> folded;
  for (std::size_t i = 0; i < names.size(); ++i) {
    folded.push_back(FoldCase(Utf8ToUtf16(names[i])));
    // All names go in before the first lookup, so a file listed after the one below it is found
    // too: lib\x.dll, Lib gives (1, 0).
    files.emplace(folded.back(), i);
  }
  for (std::size_t i = 0; i < folded.size(); ++i) {
    // Each prefix that ends before a backslash is a folder: a\b\c.txt looks up A and A\B. The
    // whole name is not looked up, so a name cannot clash with itself.
    for (std::size_t at = folded[i].find(u'\\'); at != std::u16string::npos; at = folded[i].find(u'\\', at + 1)) {
      if (auto file = files.find(folded[i].substr(0, at)); file != files.end()) return std::make_pair(file->second, i);
    }
  }
  return std::nullopt;
}

bool EntryPathMayOverflow(const std::string& name) {
  // With a 37-unit run folder name the prefix is 48 + 1 + 37 + 1 = 87 units, so a name of 100
  // needs 187. The limit already leaves out the terminator, so a sum equal to it still fits.
  return kTypicalTargetPrefixUnits + Utf8ToUtf16(name).size() > kMaxEntryPathUnits;
}

}  // namespace onefile
