// Payload decoding for `list` and `build --payload`: streams the frame through one
// decoder, so the archive is never held whole in memory, and checks it as the launcher
// does while it arrives.
#include "packer/payload_reader.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to read the declared window
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/x86_unfilter.h"
#include "packer/entry_names.h"
#include "packer/errors.h"
#include "packer/pe_image.h"
#include "packer/payload_writer.h"
#include "packer/utf16.h"

namespace onefile {
namespace {

constexpr char kHeader[] = PAYLOAD_HEADER_TEXT;
constexpr std::size_t kHeaderSize = PAYLOAD_HEADER_SIZE;
constexpr std::size_t kTrailerSize = PAYLOAD_TRAILER_SIZE;

struct DCtxFreer {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// True when bytes begin with a frame header, of a zstd or a skippable frame.
bool StartsAFrame(std::string_view bytes) {
  ZSTD_frameHeader header;
  return ZSTD_getFrameHeader(&header, bytes.data(), bytes.size()) == 0;
}

// True when after_frame begins with the trailer of a payload whose header and frame
// are before_trailer bytes long.
bool TrailerFollows(std::string_view after_frame, std::uint64_t before_trailer) {
  return after_frame.size() >= kTrailerSize && after_frame[0] == '\0' &&
         after_frame.substr(1, kTrailerSize - 1) == MakeTrailer(before_trailer).substr(1);
}


// Walks the decoded archive byte by byte as it arrives, checking each entry as soon as
// it is complete; a name is refused the moment it outgrows the launcher's buffer.
class ArchiveParser {
 public:
  ArchiveParser(const std::function<void(const ListedEntry&)>& on_entry, bool check_names, std::string* main_head,
                std::size_t head_limit, bool x86_layouts)
      : on_entry_(on_entry), check_names_(check_names), main_head_(main_head), head_limit_(head_limit),
        x86_layouts_(x86_layouts) {}

  void Feed(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
      switch (state_) {
        case State::kName:
          unit_bytes_[unit_fill_++] = data[i++];
          if (unit_fill_ == 2) {
            unit_fill_ = 0;
            char16_t unit = static_cast<char16_t>(unit_bytes_[0] | unit_bytes_[1] << 8);
            if (unit != 0) {
              if (check_names_ && name_.size() >= kMaxNameUnits) {
                throw InputError(Which() + " has a name longer than " + std::to_string(kMaxNameUnits) +
                                 " UTF-16 units, which the launcher refuses");
              }
              if (name_units_ + name_.size() >= kMaxArchiveNameUnits) OverCaps();
              name_.push_back(unit);
            } else if (name_.empty()) {
              if (count_ == 0) throw InputError("the archive holds no entry; the launcher needs a main entry");
              state_ = State::kEnded;
            } else {
              CheckName();
              state_ = State::kSize;
            }
          }
          break;
        case State::kSize:
          size_ |= std::uint64_t{data[i++]} << (8 * size_fill_++);
          if (size_fill_ == 8) {
            // The stored bytes: a split x86 image holds its descriptor beyond the file's.
            std::uint64_t stored = size_;
            if (x86_layouts_) {
              std::uint64_t layout = size_ >> ENTRY_LAYOUT_SHIFT;
              size_ &= ENTRY_SIZE_MASK;
              if (layout != X86_LAYOUT_IN_PLACE && layout != X86_LAYOUT_SPLIT) {
                throw InputError(Which() + " has an x86 layout (" + std::to_string(layout) + ") the launcher does not know");
              }
              stored = layout == X86_LAYOUT_SPLIT ? x86_split_stored_size(size_) : size_;
            }
            on_entry_({Utf16ToUtf8(name_), size_});
            ++count_;
            remaining_ = stored;
            name_.clear();
            size_ = 0;
            size_fill_ = 0;
            state_ = remaining_ > 0 ? State::kContent : State::kName;
          }
          break;
        case State::kContent: {
          std::uint64_t take = std::min<std::uint64_t>(remaining_, size - i);
          // The limit may grow with what is kept (GrowHeadToPeHeader): keep on until it holds.
          for (std::uint64_t kept = 0; main_head_ != nullptr && count_ == 1 && kept < take && main_head_->size() < head_limit_;) {
            std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(take - kept, head_limit_ - main_head_->size()));
            main_head_->append(reinterpret_cast<const char*>(data + i + kept), keep);
            kept += keep;
            GrowHeadToPeHeader();
          }
          remaining_ -= take;
          i += take;
          if (remaining_ == 0) state_ = State::kName;
          break;
        }
        case State::kEnded:
          throw InputError("the archive holds bytes after its end marker");
      }
    }
  }

  void Finish() const {
    if (state_ != State::kEnded) throw InputError("the archive ends without its end marker");
    if (check_names_) CheckFileFolderClash();
  }

 private:
  std::string Which() const { return "entry " + std::to_string(count_ + 1); }

  [[noreturn]] void OverCaps() const {
    throw InputError("the archive holds more than " + std::to_string(kMaxArchiveEntries) + " entries or " +
                     std::to_string(kMaxArchiveNameUnits) + " name units, more than onefile-pack reads");
  }

  // The launcher's rule, then the twins only the whole archive shows: one file on
  // Windows for two entries would hold whichever came last.
  void CheckName() {
    if (count_ >= kMaxArchiveEntries) OverCaps();
    name_units_ += name_.size();
    if (!check_names_) return;
    if (auto problem = EntryNameProblem(name_)) {
      throw InputError(Which() + " " + Quoted(Utf16ToUtf8(name_)) + " " + *problem);
    }
    auto [earlier, fresh] = folded_.emplace(FoldCase(name_), Seen{count_, std::hash<std::u16string>()(name_)});
    if (!fresh) {
      const bool same = earlier->second.exact_hash == std::hash<std::u16string>()(name_);
      throw InputError(Which() + " " + Quoted(Utf16ToUtf8(name_)) +
                       (same ? " repeats the name of entry " : " names the same file on Windows as entry ") +
                       std::to_string(earlier->second.index + 1) +
                       (same ? "" : " (letter case does not tell them apart)"));
    }
  }

  // A name that lies inside a folder which another entry packs as a file (letter case
  // aside): the launcher could make neither. Sorted, every name inside the folder F
  // follows F + "\\" at once, so one search a name finds it, without a copy of every
  // folder level (a deep name has hundreds).
  void CheckFileFolderClash() const {
    std::vector<std::pair<const std::u16string*, std::uint64_t>> sorted;
    sorted.reserve(folded_.size());
    for (const auto& [name, seen] : folded_) sorted.emplace_back(&name, seen.index);
    auto by_name = [](const auto& a, const auto& b) { return *a.first < *b.first; };
    std::sort(sorted.begin(), sorted.end(), by_name);
    std::u16string folder;
    for (const auto& [name, index] : sorted) {
      folder = *name;
      folder.push_back(u'\\');
      auto below = std::lower_bound(sorted.begin(), sorted.end(), folder,
                                    [](const auto& entry, const std::u16string& key) { return *entry.first < key; });
      if (below != sorted.end() && below->first->compare(0, folder.size(), folder) == 0) {
        throw InputError("entry " + std::to_string(below->second + 1) + " lies in a folder that entry " +
                         std::to_string(index + 1) +
                         " packs as a file (letter case aside); the launcher could unpack neither");
      }
    }
  }

  enum class State { kName, kSize, kContent, kEnded };
  // An earlier name: its entry, and its exact units' hash, which only words the message.
  struct Seen {
    std::uint64_t index;
    std::size_t exact_hash;
  };
  const std::function<void(const ListedEntry&)>& on_entry_;
  const bool check_names_;
  // A DOS header names where its PE header lies, which may be past the first bytes
  // asked for: the head then reaches to the optional header's magic, so that the PE
  // header's fields can be read from it.
  void GrowHeadToPeHeader() {
    if (head_grown_ || main_head_->size() < pe::kDosHeaderSize || main_head_->compare(0, 2, "MZ") != 0) return;
    head_grown_ = true;
    const std::uint64_t needed = std::uint64_t{Read32(*main_head_, pe::kDosNewHeader)} + pe::kCoffHeaderEnd + 2;
    head_limit_ = static_cast<std::size_t>(std::max<std::uint64_t>(head_limit_, needed));
  }
  bool head_grown_ = false;
  std::string* const main_head_;
  std::size_t head_limit_;
  // A "QFW" payload: sizes carry the entry's x86 layout.
  bool x86_layouts_;
  State state_ = State::kName;
  unsigned char unit_bytes_[2] = {0, 0};
  int unit_fill_ = 0;
  std::u16string name_;
  std::uint64_t size_ = 0;
  int size_fill_ = 0;
  std::uint64_t remaining_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t name_units_ = 0;
  std::unordered_map<std::u16string, Seen> folded_;
};

}  // namespace

std::optional<std::string> FrameWindowProblem(std::string_view frame) {
  ZSTD_frameHeader header;
  std::size_t result = ZSTD_getFrameHeader(&header, frame.data(), frame.size());
  if (ZSTD_isError(result)) return std::string("the frame header is damaged: ") + ZSTD_getErrorName(result);
  if (result != 0 || header.frameType != ZSTD_frame) return "the payload does not start with a zstd frame";
  if (header.windowSize > (1ull << kPayloadWindowLog)) {
    return "the frame's window of " + std::to_string(header.windowSize) +
           " bytes exceeds window log " + std::to_string(kPayloadWindowLog) +
           ", which the launcher cannot decode";
  }
  return std::nullopt;
}

bool HasPayloadHeader(std::string_view bytes) {
  return bytes.compare(0, kHeaderSize, kHeader) == 0 || IsX86Filtered(bytes);
}

bool IsX86Filtered(std::string_view payload) {
  return payload.compare(0, kHeaderSize, PAYLOAD_HEADER_X86_TEXT) == 0 ||
         payload.compare(0, kHeaderSize, PAYLOAD_HEADER_X86_WIDE_TEXT) == 0;
}

void DecodePayload(std::string_view payload, const std::function<void(const ListedEntry&)>& on_entry,
                   bool check_names, std::string* main_head, std::size_t head_limit) {
  if (payload.size() < kHeaderSize + kTrailerSize || !HasPayloadHeader(payload)) {
    throw InputError("no payload header \"" PAYLOAD_HEADER_TEXT "\"");
  }
  std::string_view body = payload.substr(kHeaderSize);
  if (auto problem = FrameWindowProblem(body)) throw InputError(*problem);
  std::size_t frame_size = ZSTD_findFrameCompressedSize(body.data(), body.size());
  if (ZSTD_isError(frame_size)) {
    throw InputError(std::string("the frame is damaged: ") + ZSTD_getErrorName(frame_size));
  }
  std::string_view trailer = body.substr(frame_size);
  if (trailer.size() > kTrailerSize && StartsAFrame(trailer)) {
    throw InputError("another frame follows the first; the launcher decodes exactly one");
  }
  if (trailer.size() != kTrailerSize || !TrailerFollows(trailer, kHeaderSize + frame_size)) {
    throw InputError("the trailer after the frame is missing or wrong");
  }

  std::unique_ptr<ZSTD_DCtx, DCtxFreer> context(ZSTD_createDCtx());
  if (!context) throw ToolError("cannot create zstd decompression context");
  if (main_head != nullptr) main_head->clear();
  ArchiveParser parser(on_entry, check_names, main_head, head_limit,
                       payload.compare(0, kHeaderSize, PAYLOAD_HEADER_X86_WIDE_TEXT) == 0);
  std::vector<unsigned char> window(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input{body.data(), frame_size, 0};
  std::size_t pending = 1;
  while (input.pos < input.size || pending != 0) {
    ZSTD_outBuffer output{window.data(), window.size(), 0};
    pending = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(pending)) throw InputError(std::string("the frame does not decode: ") + ZSTD_getErrorName(pending));
    parser.Feed(window.data(), output.pos);
    if (input.pos == input.size && output.pos < output.size && pending != 0) {
      throw InputError("the frame is truncated");
    }
  }
  parser.Finish();
}

std::vector<ListedEntry> DecodePayload(std::string_view payload) {
  std::vector<ListedEntry> entries;
  DecodePayload(payload, [&](const ListedEntry& entry) { entries.push_back(entry); });
  return entries;
}

}  // namespace onefile
