// Reading a stored payload back: checking its frame and listing the entries of its archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace onefile {

struct ListedEntry {
  std::string name;  // UTF-8
  std::uint64_t size = 0;
};

// Why frame (starting with the zstd magic) cannot be the launcher's payload frame:
// damaged header or a window above window log 27. Nothing when it is fine.
std::optional<std::string> FrameWindowProblem(std::string_view frame);

// Decodes the whole stored payload (header, one frame, trailer) and returns its
// entries in order. InputError naming what is wrong when any part is damaged.
std::vector<ListedEntry> DecodePayload(std::string_view payload);

}  // namespace onefile
