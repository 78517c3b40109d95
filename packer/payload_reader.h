// Reading a payload back: finding it inside a built launcher, checking its frame and
// listing the entries of its archive.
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

// UTF-16 units to UTF-8; an unpaired surrogate becomes its three-byte form.
std::string Utf16ToUtf8(const std::u16string& units);

// Why frame (starting with the zstd magic) cannot be the launcher's payload frame:
// damaged header or a window above window log 27. Nothing when it is fine.
std::optional<std::string> FrameWindowProblem(std::string_view frame);

// Decodes the whole stored payload (header, one frame, trailer) and returns its
// entries in order. InputError naming what is wrong when any part is damaged.
std::vector<ListedEntry> DecodePayload(std::string_view payload);

// Where the stored payload lies in the bytes of a built launcher, as its image
// descriptor says. Nothing for an image without a filled descriptor.
std::optional<std::string_view> FindPayloadInImage(const std::string& image);

}  // namespace onefile
