// Little-endian numbers in byte strings: how every field of a PE image, a resource, an
// icon directory and the payload archive is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace onefile {

// The count-byte (1 to 8) little-endian number at bytes[at]; the caller has checked
// that the bytes are there.
inline std::uint64_t ReadLe(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Stores the low count bytes of value at bytes[at], which the caller has made room for.
inline void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Appends the low count bytes of value.
inline void AppendLe(std::string& out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

}  // namespace onefile
