// Target directory specs as the launcher expands them, checked before anything is written.
#include "packer/run_settings.h"
#include "packer/le_bytes.h"

#include <algorithm>
#include <cstring>

#include "base/image_descriptor.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

// The launcher's placeholder table, in its matching order.
const char* const kPlaceholders[] = {"TEMP",    "PROGRAM",   "PROGRAM_BASE", "PROGRAM_DIR",  "PID",
                                     "HOME",    "CACHE_DIR", "COMPANY",      "PRODUCT",      "VERSION",
                                     "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};
const char* const kFolderPlaceholders[] = {"TEMP", "HOME", "CACHE_DIR", "PROGRAM_DIR"};
const char* const kPerRunPlaceholders[] = {"PID", "TIME", "TIME_US", "RANDOM"};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

template <std::size_t N>
bool OneOf(const std::string& name, const char* const (&names)[N]) {
  std::string upper = Upper(name);
  return std::find_if(std::begin(names), std::end(names), [&](const char* n) { return upper == n; }) != std::end(names);
}

// A piece of a spec: literal text, or a placeholder's name.
struct Piece {
  bool placeholder;
  std::string text;
};

// Splits spec as the launcher reads it: "{" opens a name (a second "{" starts it anew),
// "}" closes it, a "}" outside a name is literal. Nothing for a name left open, which
// the launcher would drop without a word.
std::optional<std::vector<Piece>> Pieces(const std::string& spec) {
  std::vector<Piece> out;
  std::string literal, name;
  bool gathering = false;
  for (char c : spec) {
    if (c == '{') {
      if (!gathering && !literal.empty()) out.push_back({false, literal});
      literal.clear();
      gathering = true;
      name.clear();
    } else if (c == '}' && gathering) {
      out.push_back({true, name});
      gathering = false;
    } else if (gathering) {
      name.push_back(c);
    } else {
      literal.push_back(c);
    }
  }
  if (gathering) return std::nullopt;
  if (!literal.empty()) out.push_back({false, literal});
  return out;
}

// What the launcher inserts for a build-time placeholder; a stand-in without
// separators or dots for the run-time ones.
std::string BuildTimeValue(const std::string& name, const ProductInfo& product) {
  std::string upper = Upper(name);
  if (upper == "COMPANY") return product.company;
  if (upper == "PRODUCT") return product.product;
  if (upper == "VERSION" || upper == "FILE_VERSION" || upper == "PRODUCT_VERSION") return product.version;
  return "x";
}

}  // namespace

std::optional<std::string> TargetSpecProblem(const std::string& spec, const ProductInfo& product) {
  auto pieces = Pieces(spec);
  if (!pieces) return "a placeholder is opened with \"{\" and never closed";
  for (const Piece& piece : *pieces) {
    if (piece.placeholder && !OneOf(piece.text, kPlaceholders)) return "unknown placeholder {" + piece.text + "}";
  }
  if (pieces->empty() || !(*pieces)[0].placeholder || !OneOf((*pieces)[0].text, kFolderPlaceholders)) {
    return "must begin with one of the folder placeholders {TEMP}, {HOME}, {CACHE_DIR} or {PROGRAM_DIR}";
  }
  std::string expanded;
  for (const Piece& piece : *pieces) expanded += piece.placeholder ? BuildTimeValue(piece.text, product) : piece.text;
  std::size_t start = 0;
  while (start <= expanded.size()) {
    std::size_t end = expanded.find_first_of("\\/", start);
    if (end == std::string::npos) end = expanded.size();
    std::string component = expanded.substr(start, end - start);
    if (component == "." || component == "..") {
      return "holds a \"" + component + "\" component (with the product strings put in)";
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool IsCachedSpec(const std::string& spec) {
  auto pieces = Pieces(spec);
  if (!pieces) return false;
  for (const Piece& piece : *pieces) {
    if (piece.placeholder && OneOf(piece.text, kPerRunPlaceholders)) return false;
  }
  return true;
}

std::string CheckTable(const std::vector<CheckedEntry>& entries, std::uint32_t table_rva) {
  struct Row {
    std::u16string name;
    std::uint64_t size;
  };
  std::vector<Row> rows;
  for (const CheckedEntry& entry : entries) rows.push_back({Utf8ToUtf16(entry.name), entry.size});
  if (rows.size() > 1) {
    std::sort(rows.begin() + 1, rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  }
  std::string out;
  AppendLe(out, rows.size(), 4);
  AppendLe(out, 0, 4);
  std::uint64_t names_at = table_rva + out.size() + rows.size() * sizeof(struct image_check_entry);
  std::string names;
  for (const Row& row : rows) {
    AppendLe(out, row.size, 8);
    AppendLe(out, names_at + names.size(), 4);
    AppendLe(out, row.name.size(), 4);
    names += Utf16LeZ(row.name);
  }
  return out + names;
}

}  // namespace onefile
