// The manifest check is a small XML 1.0 well-formedness reader of our own: the Windows
// packer has no XML library to link, and a manifest needs no more than elements,
// attributes, references, comments, CDATA and processing instructions. A DOCTYPE is
// refused rather than read: no manifest needs one, and its entities could make a small
// file expand without bound.
#include "packer/manifest.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "packer/errors.h"
#include "packer/files.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

// The resource type number that Windows reserves for manifests (RT_MANIFEST).
constexpr std::uint32_t kRtManifest = 24;
constexpr std::uint32_t kResourceDirectorySize = 16;
constexpr std::uint32_t kResourceEntrySize = 8;
// The top bit of an entry's offset field: set, the rest is the offset of another directory; clear,
// it is the offset of a data entry.
constexpr std::uint32_t kResourceSubdirectory = 0x80000000u;
// Deeper nesting than any manifest has; it bounds the reader's stack of open elements.
constexpr std::size_t kNestingLimit = 256;

// The converted text together with its original form, which ManifestProblem compares with the
// encoding that the XML declaration names.
struct ManifestText {
  std::string utf8;
  bool utf16 = false;  // what the bytes were
};

// Text as UTF-8: UTF-8 as it is (its byte order mark dropped), UTF-16 by its byte order
// mark. Nothing when it is neither.
std::optional<ManifestText> AsUtf8(std::string_view bytes) {
  // Goes through unsigned char because a plain char may be signed; 0xFF would then compare as -1,
  // and shifting would spread the sign.
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    // An odd size would make the loop below read one byte past the end for its last unit.
    if (bytes.size() % 2 != 0) return std::nullopt;
    bool little = byte(0) == 0xFF;
    std::u16string units;
    for (std::size_t at = 2; at < bytes.size(); at += 2) {
      // With FF FE in front, the bytes 3C 00 give 0x3C | 0x00 << 8 = 0x3C, which is '<'. With FE
      // FF in front, the same character is stored as 00 3C.
      units.push_back(static_cast<char16_t>(little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1)));
    }
    // Checks surrogates before the conversion, so Utf16ToUtf8 gets well-formed text. A high unit
    // must have a low one right after it, and the ++i skips that partner; a low unit met at the
    // head of the loop is therefore one without a high unit before it.
    for (std::size_t i = 0; i < units.size(); ++i) {
      bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF, low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
      if (low) return std::nullopt;
      if (high && (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)) return std::nullopt;
      if (high) ++i;
    }
    return ManifestText{Utf16ToUtf8(units), true};
  }
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) bytes.remove_prefix(3);
  std::string text(bytes);
  try {
    // Called for its check alone: it throws InputError on bytes that are not UTF-8, and the
    // converted text is dropped.
    Utf8ToUtf16(text);
  } catch (const InputError&) {
    return std::nullopt;
  }
  return ManifestText{text, false};
}

// The encoding an XML declaration at the start of text names; empty when none.
std::string DeclaredEncoding(const std::string& text) {
  // Runs before XmlReader has seen the text, so the declaration may be malformed. Each piece that
  // is not found gives an empty result, and the reader judges the syntax later. From
  // encoding='utf-8' the result is utf-8: the closing quote must be the same kind as the opening
  // one.
  if (text.compare(0, 5, "<?xml") != 0) return "";
  std::string declaration = text.substr(0, text.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string::npos) return "";
  at = declaration.find_first_of("\"'", at);
  if (at == std::string::npos) return "";
  std::size_t end = declaration.find(declaration[at], at + 1);
  return end == std::string::npos ? "" : declaration.substr(at + 1, end - at - 1);
}

// Compares without regard to ASCII case, whatever the locale. The arguments are copies because
// both are changed to capitals: 'u' (117) becomes 'U' (85).
bool SameLetters(std::string a, std::string b) {
  for (std::string* text : {&a, &b}) {
    for (char& c : *text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return a == b;
}

// Not a std::exception, so the handlers in main would not catch it. ManifestProblem, which runs
// the reader, has to.
struct XmlError {
  std::string reason;
};

// One pass over the text; Fail throws XmlError with the line of the current position.
class XmlReader {
 public:
  // Keeps a view, so the text must outlive the reader.
  explicit XmlReader(std::string_view text) : text_(text) {}

  // Reads the whole document; returns the root element's namespace and local name.
  std::pair<std::string, std::string> Document() {
    if (Starts("<?xml") && pos_ + 5 < text_.size() && IsSpace(text_[pos_ + 5])) {
      Declaration();
    }
    Misc();
    if (Starts("<!DOCTYPE")) Fail("a DOCTYPE, which a manifest may not have");
    if (!Starts("<")) Fail(pos_ >= text_.size() ? "no root element" : "text before the root element");
    std::pair<std::string, std::string> root = Elements();
    Misc();
    if (pos_ < text_.size()) Fail("more than one root element, or text after it");
    return root;
  }

 private:
  // An element whose end tag has not been read yet, with the namespaces declared on its own tag.
  struct Open {
    std::string name;
    std::map<std::string, std::string> namespaces;  // prefix ("" the default) to URI
  };

  // Finds the line by counting the line feeds before pos_. The methods therefore move pos_ to the
  // offending place before they call this.
  [[noreturn]] void Fail(const std::string& reason) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    throw XmlError{"line " + std::to_string(line) + ": " + reason};
  }

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // The reader works on bytes. The bytes of a non-ASCII character are 0x80 or above in UTF-8 and
  // are accepted as part of a name; AsUtf8 has already checked that they form valid UTF-8.
  static bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

  bool Starts(std::string_view what) const { return text_.compare(pos_, what.size(), what) == 0; }
  void Expect(std::string_view what, const char* reason) {
    if (!Starts(what)) Fail(reason);
    pos_ += what.size();
  }
  bool Spaces() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    return pos_ > start;
  }
  // A character XML allows anywhere: no control character but tab, line feed and return.
  void CheckChar(char c) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') Fail("a control character");
  }
  // Everything up to end, which is consumed too; forbidden (when given) may not occur.
  std::string_view Until(std::string_view end, const std::string& what, std::string_view forbidden = {}) {
    std::size_t found = text_.find(end, pos_);
    if (found == std::string_view::npos) Fail(what + " that does not end");
    std::string_view body = text_.substr(pos_, found - pos_);
    if (std::size_t bad = forbidden.empty() ? std::string_view::npos : body.find(forbidden); bad != std::string_view::npos) {
      pos_ += bad;
      Fail("\"" + std::string(forbidden) + "\" inside " + what);
    }
    for (char c : body) {
      CheckChar(c);
      ++pos_;
    }
    pos_ = found + end.size();
    return body;
  }
  // After "<!--": a comment, which may hold no "--" and not end in '-'.
  void Comment() {
    std::string_view body = Until("-->", "a comment", "--");
    if (!body.empty() && body.back() == '-') Fail("a comment that ends in \"--->\"");
  }
  std::string Name() {
    if (pos_ >= text_.size() || !IsNameStart(text_[pos_])) Fail("a name was expected");
    std::size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // After '&': a predefined entity or a character reference, up to and with ';'.
  void Reference() {
    std::size_t semicolon = text_.find(';', pos_);
    if (semicolon == std::string_view::npos || semicolon - pos_ > 10) Fail("'&' that starts no reference");
    std::string_view body = text_.substr(pos_, semicolon - pos_);
    if (body == "lt" || body == "gt" || body == "amp" || body == "apos" || body == "quot") {
      pos_ = semicolon + 1;
      return;
    }
    if (body.size() < 2 || body[0] != '#') Fail("an entity reference other than &lt; &gt; &amp; &apos; &quot;");
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t value = 0;
    if (digits.empty()) Fail("a character reference without digits");
    for (char c : digits) {
      int digit = c >= '0' && c <= '9' ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (digit < 0) Fail("a character reference with a wrong digit");
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      if (value > 0x10FFFF) Fail("a character reference beyond Unicode");
    }
    bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                   (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
    if (!allowed) Fail("a character reference to a character XML does not allow");
    pos_ = semicolon + 1;
  }
  // The XML declaration at pos_, read as Windows' manifest parser reads it: version
  // first and required, then encoding and standalone, each at most once and in that
  // order, every value quoted; nothing else.
  void Declaration() {
    pos_ += 5;
    int last = -1;  // the last setting read: 0 version, 1 encoding, 2 standalone
    for (;;) {
      const bool spaced = Spaces();
      if (Starts("?>")) break;
      if (!spaced) Fail("the XML declaration needs a space before each of its settings");
      const std::string name = Name();
      Spaces();
      Expect("=", "the XML declaration needs \"=\" after each setting's name");
      Spaces();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) Fail("a setting of the XML declaration is not quoted");
      const char quote = text_[pos_++];
      const std::string value(Until(std::string_view(&quote, 1), "a setting of the XML declaration", "<"));
      const int order = name == "version" ? 0 : name == "encoding" ? 1 : name == "standalone" ? 2 : 3;
      if (order == 3) Fail("the XML declaration holds " + name + ", which is none of version, encoding and standalone");
      if (order != 0 && last < 0) Fail("the XML declaration begins with " + name + ", not with its version");
      if (order <= last) Fail("the XML declaration gives " + name + " twice or out of order (version, encoding, standalone)");
      if (order == 0 && !(value.size() >= 3 && value.compare(0, 2, "1.") == 0 &&
                          value.find_first_not_of("0123456789", 2) == std::string::npos)) {
        Fail("the XML declaration's version is \"" + value + "\", not 1.0");
      }
      if (order == 1) {
        bool name_ok = !value.empty() && ((value[0] | 0x20) >= 'a' && (value[0] | 0x20) <= 'z');
        for (char c : value) {
          name_ok = name_ok && (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
        }
        if (!name_ok) Fail("the XML declaration's encoding \"" + value + "\" is no encoding name");
      }
      if (order == 2 && value != "yes" && value != "no") {
        Fail("the XML declaration's standalone is \"" + value + "\", not yes or no");
      }
      last = order;
    }
    if (last < 0) Fail("the XML declaration has no version");
    pos_ += 2;
  }
  // "<?...?>" at pos_; declaration: the XML declaration, else no target "xml".
  void ProcessingInstruction(bool declaration) {
    pos_ += 2;
    std::string target = Name();
    bool is_xml = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
    if (is_xml != declaration) Fail(declaration ? "a wrong XML declaration" : "an XML declaration not at the start");
    Until("?>", "a processing instruction");
  }
  // Comments, processing instructions and white space.
  void Misc() {
    for (;;) {
      Spaces();
      if (Starts("<!--")) {
        pos_ += 4;
        Comment();
      } else if (Starts("<?")) {
        ProcessingInstruction(false);
      } else {
        return;
      }
    }
  }
  std::string Resolve(const std::string& prefix) {
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
      auto found = open->namespaces.find(prefix);
      if (found != open->namespaces.end()) return found->second;
    }
    if (!prefix.empty()) Fail("the namespace prefix " + prefix + " is not declared");
    return "";
  }
  static std::pair<std::string, std::string> Split(const std::string& name) {
    std::size_t colon = name.find(':');
    if (colon == std::string::npos) return {"", name};
    return {name.substr(0, colon), name.substr(colon + 1)};
  }
  // A start tag at '<'; true when it was an empty-element tag.
  bool StartTag(Open& element, std::string& element_namespace, std::string& local) {
    ++pos_;
    element.name = Name();
    std::set<std::string> seen;
    std::vector<std::string> prefixed;  // attributes to resolve once the tag's namespaces are known
    for (;;) {
      bool spaced = Spaces();
      if (Starts("/>") || Starts(">")) break;
      if (!spaced) Fail("attributes must be separated by white space");
      std::string name = Name();
      Spaces();
      Expect("=", "an attribute without '='");
      Spaces();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) Fail("an attribute value without quotes");
      char quote = text_[pos_++];
      std::string value;
      for (;;) {
        if (pos_ >= text_.size()) Fail("an attribute value that does not end");
        char c = text_[pos_];
        if (c == quote) break;
        if (c == '<') Fail("'<' inside an attribute value");
        CheckChar(c);
        if (c == '&') {
          ++pos_;
          Reference();
          value += '&';
          continue;
        }
        value += c;
        ++pos_;
      }
      ++pos_;
      if (!seen.insert(name).second) Fail("the attribute " + name + " twice");
      if (name == "xmlns") {
        element.namespaces[""] = value;
      } else if (name.compare(0, 6, "xmlns:") == 0) {
        if (value.empty()) Fail("the namespace prefix " + name.substr(6) + " declared empty");
        element.namespaces[name.substr(6)] = value;
      } else if (name.find(':') != std::string::npos) {
        prefixed.push_back(name);
      }
    }
    bool empty = Starts("/>");
    pos_ += empty ? 2 : 1;
    open_.push_back(element);
    for (const std::string& name : prefixed) Resolve(Split(name).first);
    auto [prefix, local_name] = Split(element.name);
    if (local_name.empty() || local_name.find(':') != std::string::npos) Fail("the element name " + element.name);
    element_namespace = Resolve(prefix);
    local = local_name;
    if (empty) open_.pop_back();
    return empty;
  }
  // The root element and everything in it, without recursion.
  std::pair<std::string, std::string> Elements() {
    std::pair<std::string, std::string> root;
    Open first;
    if (StartTag(first, root.first, root.second)) return root;
    while (!open_.empty()) {
      if (pos_ >= text_.size()) Fail("the element " + open_.back().name + " is not closed");
      char c = text_[pos_];
      if (c == '<') {
        if (Starts("</")) {
          pos_ += 2;
          std::string name = Name();
          Spaces();
          Expect(">", "an end tag without '>'");
          if (name != open_.back().name) Fail("the end tag " + name + " closes " + open_.back().name);
          open_.pop_back();
        } else if (Starts("<!--")) {
          pos_ += 4;
          Comment();
        } else if (Starts("<![CDATA[")) {
          pos_ += 9;
          Until("]]>", "a CDATA section");
        } else if (Starts("<?")) {
          ProcessingInstruction(false);
        } else if (Starts("<!")) {
          Fail("markup that is not allowed inside an element");
        } else {
          if (open_.size() >= kNestingLimit) Fail("elements nested too deep");
          Open element;
          std::string ignored_namespace, ignored_local;
          StartTag(element, ignored_namespace, ignored_local);
        }
      } else if (c == '&') {
        ++pos_;
        Reference();
      } else {
        if (Starts("]]>")) Fail("\"]]>\" in text");
        CheckChar(c);
        ++pos_;
      }
    }
    return root;
  }

  // Not owned; see the constructor.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Open> open_;
};

// Reads a little-endian number and gives 0 when it would run past the view.
std::uint32_t Read16(std::string_view view, std::size_t at) {
  return at + 2 <= view.size()
             ? static_cast<std::uint32_t>(static_cast<unsigned char>(view[at]) | static_cast<unsigned char>(view[at + 1]) << 8)
             : 0;
}

// The first entry of the resource directory at offset (from the section's start) whose
// id is id, or any first entry when id is nothing; its OffsetToData field.
std::optional<std::uint32_t> ResourceEntry(const PeImage& image, std::uint32_t base, std::uint32_t offset,
                                           std::optional<std::uint32_t> id) {
  auto header = image.BytesAt(base + offset, kResourceDirectorySize);
  if (!header) return std::nullopt;
  // Bytes 12 and 14 of the directory hold the counts of entries with names and with numbers.
  std::uint32_t named = Read16(*header, 12), ids = Read16(*header, 14);
  auto entries = image.BytesAt(base + offset + kResourceDirectorySize, std::uint64_t{kResourceEntrySize} * (named + ids));
  if (!entries) return std::nullopt;
  // Entries with names come first in the table, so the search for ids starts behind them. With 1
  // named and 2 numbered entries it looks at indexes 1 and 2, at bytes 8 and 16.
  for (std::uint32_t i = named; i < named + ids; ++i) {
    if (!id || Read32(*entries, i * kResourceEntrySize) == *id) return Read32(*entries, i * kResourceEntrySize + 4);
  }
  return std::nullopt;
}

}  // namespace

// Changes the first level="asInvoker" by plain text search, so the kit's manifest must spell it
// exactly so, with double quotes. When it does not, a ToolError names origin; returning the text
// unchanged would build a launcher that never asks for the rights.
std::string LauncherManifest(std::string kit_manifest, bool uac_admin, const std::string& origin) {
  if (!uac_admin) return kit_manifest;
  const std::string as_invoker = "level=\"asInvoker\"";
  std::size_t level = kit_manifest.find(as_invoker);
  if (level == std::string::npos) throw ToolError(origin + ": the manifest has no level=\"asInvoker\" for --uac-admin to change");
  kit_manifest.replace(level, as_invoker.size(), "level=\"requireAdministrator\"");
  return kit_manifest;
}

// Returns nothing for a good manifest, else the reason as the tail of a message. The tests build
// on each other: the size limit bounds the work, the conversion gives the reader UTF-8, and the
// declared encoding is compared before the text is parsed.
std::optional<std::string> ManifestProblem(std::string_view bytes) {
  if (bytes.size() > kManifestLimit) {
    return std::to_string(bytes.size()) + " bytes, more than a manifest's " + std::to_string(kManifestLimit);
  }
  std::optional<ManifestText> text = AsUtf8(bytes);
  if (!text) return std::string("not UTF-8 text, nor UTF-16 with a byte order mark");
  // A declaration that names another encoding than the bytes have is a fatal error in
  // XML; one that names neither of the two would make a reader take other characters.
  if (std::string declared = DeclaredEncoding(text->utf8); !declared.empty()) {
    const char* actual = text->utf16 ? "UTF-16" : "UTF-8";
    // UTF-16 bytes that declare utf-8 are told "declares utf-8 but is UTF-16"; a declared
    // ISO-8859-1 gets the other ending, as it is neither of the two.
    if (!SameLetters(declared, actual)) {
      bool known = SameLetters(declared, "UTF-8") || SameLetters(declared, "UTF-16");
      return "the XML declaration declares " + declared +
             (known ? std::string(" but is ") + actual : std::string("; a manifest is UTF-8 or UTF-16"));
    }
  }
  try {
    auto [root_namespace, root] = XmlReader(text->utf8).Document();
    // Compares the resolved namespace, so a root written with a prefix, like a:assembly, passes
    // when the prefix stands for the right URI.
    if (root != "assembly" || root_namespace != kManifestNamespace) {
      return "the root element is " + root + (root_namespace.empty() ? " in no namespace" : " in " + root_namespace) +
             ", not assembly in " + std::string(kManifestNamespace);
    }
  } catch (const XmlError& error) {
    return "not well-formed XML, " + error.reason;
  }
  return std::nullopt;
}

std::string ReadOwnManifest(const std::string& path) {
  std::string bytes = ReadWholeFile(PathFromUtf8(path), FileOrigin::kUserInput);
  if (auto problem = ManifestProblem(bytes)) throw InputError("--manifest " + path + ": " + *problem);
  // Returns the bytes as read, with any byte order mark and in their own encoding; the converted
  // text served the check alone.
  return bytes;
}

std::optional<std::string_view> ManifestOfImage(const PeImage& image) { return ResourceOfImage(image, kRtManifest); }

std::optional<std::string_view> ResourceOfImage(const PeImage& image, std::uint32_t resource_type) {
  PeDataDirectory resources = image.Directory(pe::kResourceDirectory);
  if (resources.rva == 0) return std::nullopt;
  auto type = ResourceEntry(image, resources.rva, 0, resource_type);
  if (!type || (*type & kResourceSubdirectory) == 0) return std::nullopt;
  auto id = ResourceEntry(image, resources.rva, *type & ~kResourceSubdirectory, std::nullopt);
  if (!id || (*id & kResourceSubdirectory) == 0) return std::nullopt;
  auto language = ResourceEntry(image, resources.rva, *id & ~kResourceSubdirectory, std::nullopt);
  if (!language || (*language & kResourceSubdirectory) != 0) return std::nullopt;
  auto data = image.BytesAt(resources.rva + *language, 8);
  if (!data) return std::nullopt;
  return image.BytesAt(Read32(*data, 0), Read32(*data, 4));
}

std::string ManifestIdentityOf(std::string_view manifest) {
  std::optional<ManifestText> text = AsUtf8(manifest);
  if (!text) return "";
  std::size_t element = text->utf8.find("assemblyIdentity");
  if (element == std::string::npos) return "";
  std::size_t close = text->utf8.find('>', element);
  const std::string tag = text->utf8.substr(element, close == std::string::npos ? std::string::npos : close - element);
  std::string out;
  for (const char* attribute : {"name", "version", "type", "processorArchitecture"}) {
    for (char quote : {'"', '\''}) {
      const std::string start = std::string(" ") + attribute + "=" + quote;
      std::size_t at = tag.find(start);
      if (at == std::string::npos) continue;
      std::size_t end = tag.find(quote, at + start.size());
      if (end == std::string::npos) continue;
      out += (out.empty() ? "" : ", ") + std::string(attribute) + " " + tag.substr(at + start.size(), end - at - start.size());
      break;
    }
  }
  return out;
}

// Searches the text without parsing it, from the first requestedExecutionLevel to the next '>'.
// The level counts when written as level= with either kind of quote and no spaces around the sign;
// anything else gives an empty string.
std::string ExecutionLevelOf(std::string_view manifest) {
  std::optional<ManifestText> text = AsUtf8(manifest);
  if (!text) return "";
  std::size_t element = text->utf8.find("requestedExecutionLevel");
  if (element == std::string::npos) return "";
  std::size_t close = text->utf8.find('>', element);
  std::string tag = text->utf8.substr(element, close == std::string::npos ? std::string::npos : close - element);
  for (const char* level : {"requireAdministrator", "highestAvailable", "asInvoker"}) {
    for (char quote : {'"', '\''}) {
      if (tag.find(std::string("level=") + quote + level + quote) != std::string::npos) return level;
    }
  }
  return "";
}

}  // namespace onefile
