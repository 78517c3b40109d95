// Target directory specs as the launcher expands them, checked before anything is written.
#include "packer/run_settings.h"
#include "packer/le_bytes.h"

#include <algorithm>
#include <cstring>

#include "base/image_descriptor.h"
#include "base/path_spec_format.h"
#include "base/payload_format.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

struct Placeholder {
  const char* name;
  unsigned properties;  // PLACEHOLDER_FOLDER_ROOT, PLACEHOLDER_PER_RUN
};

#define PLACEHOLDER_ROW(name, properties) {#name, properties},
const Placeholder kPlaceholders[] = {PATH_SPEC_PLACEHOLDERS(PLACEHOLDER_ROW)};
#undef PLACEHOLDER_ROW

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Whether name is a placeholder of the launcher's with every one of properties (0: any).
bool IsPlaceholder(const std::string& name, unsigned properties = 0) {
  std::string upper = Upper(name);
  return std::any_of(std::begin(kPlaceholders), std::end(kPlaceholders), [&](const Placeholder& p) {
    return upper == p.name && (p.properties & properties) == properties;
  });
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

// The placeholders whose value is a whole path, drive and all: after anything else in a
// spec they make a path that no folder can have ("C:\...\C:\..."), so every start
// would fail. {PROGRAM} is argv[0], a whole path whenever Explorer or another program
// starts the launcher.
bool IsWholePath(const std::string& name) {
  static const char* const kWholePaths[] = {"TEMP", "HOME", "CACHE_DIR", "PROGRAM_DIR", "PROGRAM_BASE", "PROGRAM"};
  const std::string upper = Upper(name);
  return std::any_of(std::begin(kWholePaths), std::end(kWholePaths), [&](const char* p) { return upper == p; });
}

// What the launcher inserts for a build-time placeholder; nothing for a run-time one.
std::optional<std::string> BuildTimeValue(const std::string& name, const ProductInfo& product) {
  std::string upper = Upper(name);
  if (upper == "COMPANY") return product.company;
  if (upper == "PRODUCT") return product.product;
  if (upper == "VERSION" || upper == "FILE_VERSION" || upper == "PRODUCT_VERSION") return product.version;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TargetSpecProblem(const std::string& spec, const ProductInfo& product) {
  auto pieces = Pieces(spec);
  if (!pieces) return "a placeholder is opened with \"{\" and never closed";
  for (const Piece& piece : *pieces) {
    if (piece.placeholder && !IsPlaceholder(piece.text)) return "unknown placeholder {" + piece.text + "}";
  }
  if (pieces->empty() || !(*pieces)[0].placeholder || !IsPlaceholder((*pieces)[0].text, PLACEHOLDER_FOLDER_ROOT)) {
    return "must begin with one of the folder placeholders {TEMP}, {HOME}, {CACHE_DIR} or {PROGRAM_DIR}";
  }
  for (std::size_t i = 1; i < pieces->size(); ++i) {
    const Piece& piece = (*pieces)[i];
    if (piece.placeholder && IsWholePath(piece.text)) {
      return "{" + piece.text + "} expands to a whole path (with its drive), so it can only begin a spec";
    }
  }
  std::string expanded;
  // A run-time value stands in as text without separators or dots.
  for (const Piece& piece : *pieces) {
    expanded += piece.placeholder ? BuildTimeValue(piece.text, product).value_or("x") : piece.text;
  }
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
  // Every unit known now is one the launcher must fit into its path buffer, whatever the
  // run-time placeholders add; past that it refuses the spec at every start.
  std::size_t known_units = IsCachedSpec(spec) ? 1 + CACHED_DIGEST_DIGITS : 0;
  for (const Piece& piece : *pieces) {
    if (!piece.placeholder) {
      known_units += Utf8ToUtf16(piece.text).size();
    } else if (auto value = BuildTimeValue(piece.text, product)) {
      known_units += Utf8ToUtf16(*value).size();
    }
  }
  if (known_units > WIDE_PATH_CAPACITY - 1) {
    return "is longer than the launcher's path buffer of " + std::to_string(WIDE_PATH_CAPACITY - 1) + " units";
  }
  return std::nullopt;
}

bool IsCachedSpec(const std::string& spec) {
  auto pieces = Pieces(spec);
  if (!pieces) return false;
  for (const Piece& piece : *pieces) {
    if (piece.placeholder && IsPlaceholder(piece.text, PLACEHOLDER_PER_RUN)) return false;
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
