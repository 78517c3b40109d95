// What a stored payload is, worked out without the launcher's or the packer's code: the
// fuzz targets' measure for what a reader may accept.
#pragma once

#include <stdint.h>
#include <string.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace fuzz {

struct PayloadReference {
  bool too_large = false;               // decodes to more than the reference keeps: unchecked
  bool one_frame_then_trailer = false;  // header, one intact zstd frame, then 9 bytes
  bool archive_whole = false;           // its archive ends with the end marker, at the frame's end
  std::vector<std::u16string> names;    // the entries' names, in order, while whole
  uint64_t content_bytes = 0;
};

inline PayloadReference ReferenceOf(const uint8_t* data, size_t size) {
  const size_t kCap = 64u << 20;
  PayloadReference out;
  // "QFX": the same payload with its x86-64 images filtered (the launcher unfilters them
  // as it writes; sizes and names do not change). "QFW": so too, and a size field's top
  // byte is the entry's layout: 0 (the file's length stored) or 1 (12 bytes more); any
  // other is no archive a launcher unpacks.
  if (size < 3 + 4 + 9 ||
      (memcmp(data, "QFY", 3) != 0 && memcmp(data, "QFX", 3) != 0 && memcmp(data, "QFW", 3) != 0)) {
    return out;
  }
  const bool layouts = data[2] == 'W';
  const uint8_t* frame = data + 3;
  size_t available = size - 3;
  uint32_t magic = (uint32_t)frame[0] | (uint32_t)frame[1] << 8 | (uint32_t)frame[2] << 16 | (uint32_t)frame[3] << 24;
  if (magic != ZSTD_MAGICNUMBER) return out;
  size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
  if (ZSTD_isError(frame_size) || frame_size != available - 9) return out;
  std::string decoded;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer in{frame, frame_size, 0};
  std::vector<char> buffer(1 << 17);
  size_t result = 1;
  while (result != 0) {
    ZSTD_outBuffer window{buffer.data(), buffer.size(), 0};
    result = ZSTD_decompressStream(context, &window, &in);
    bool stuck = !ZSTD_isError(result) && result != 0 && window.pos == 0 && in.pos == in.size;
    if (ZSTD_isError(result) || stuck || decoded.size() > kCap) {
      out.too_large = decoded.size() > kCap;
      ZSTD_freeDCtx(context);
      return out;
    }
    decoded.append(buffer.data(), window.pos);
  }
  ZSTD_freeDCtx(context);
  out.one_frame_then_trailer = true;
  size_t at = 0;
  for (;;) {
    std::u16string name;
    while (at + 2 <= decoded.size() && (decoded[at] != 0 || decoded[at + 1] != 0)) {
      name.push_back(static_cast<char16_t>((uint8_t)decoded[at] | (uint8_t)decoded[at + 1] << 8));
      at += 2;
    }
    if (at + 2 > decoded.size()) return out;
    at += 2;
    if (name.empty()) {
      out.archive_whole = at == decoded.size();
      return out;
    }
    if (at + 8 > decoded.size()) return out;
    uint64_t length = 0;
    for (int i = 7; i >= 0; i--) length = length << 8 | (uint8_t)decoded[at + i];
    at += 8;
    uint64_t stored = length;
    if (layouts) {
      uint64_t layout = length >> 56;
      length &= (uint64_t{1} << 56) - 1;
      if (layout > 1) return out;
      stored = layout == 1 ? length + 12 : length;
    }
    if (stored > decoded.size() - at) return out;
    at += stored;
    out.names.push_back(name);
    out.content_bytes += length;
  }
}

}  // namespace fuzz
