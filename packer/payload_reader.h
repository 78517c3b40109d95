// Reading a stored payload back: checking its frame and its archive as the launcher
// would, and listing the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace onefile {

struct ListedEntry {
  std::string name;  // UTF-8
  std::uint64_t size = 0;
};

// What reading an archive may hold in memory, whatever its frame decodes to: the names
// are kept (folded) to find twins, so their number and length are capped.
inline constexpr std::uint64_t kMaxArchiveEntries = 1u << 20;
inline constexpr std::uint64_t kMaxArchiveNameUnits = 1u << 25;

// Why frame (starting with the zstd magic) cannot be the launcher's payload frame:
// damaged header, a skippable frame, or a window above window log 27. Nothing when it
// is fine.
std::optional<std::string> FrameWindowProblem(std::string_view frame);

// Whether bytes begin with a payload header: the plain one, or the x86 filter's.
bool HasPayloadHeader(std::string_view bytes);

// Whether the payload's header says its x86-64 images were packed with the x86 filter.
bool IsX86Filtered(std::string_view payload);

// Decodes the whole stored payload (header, one frame, trailer) and hands each entry to
// on_entry as soon as its name and size are decoded, in order. InputError naming what is
// wrong, at the first fault: a damaged header, frame or trailer; anything but exactly
// one frame; a name that the launcher refuses (base/entry_name_rules.h), checked as it
// is decoded and refused once it outgrows the launcher's buffer; a name given twice or
// differing from an earlier one only in letter case; no entry at all; bytes after the
// end marker; more than kMaxArchiveEntries entries or kMaxArchiveNameUnits name units;
// once every name is decoded, a name inside a folder that another entry is as a file.
// Memory stays within the caps and the frame's window (128 MiB at most). With
// check_names false the names are only decoded (within the caps), not checked: for the
// tests' payloads that are damaged on purpose. With main_head given, the first entry's
// first head_limit bytes (all of it when shorter) are put there, and when they begin a
// PE image whose PE header lies further, as far as that header's optional header magic.
void DecodePayload(std::string_view payload, const std::function<void(const ListedEntry&)>& on_entry,
                   bool check_names = true, std::string* main_head = nullptr, std::size_t head_limit = 0);

// The same, returning the entries.
std::vector<ListedEntry> DecodePayload(std::string_view payload);

}  // namespace onefile
