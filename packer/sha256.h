// SHA-256 (FIPS 180-4), our own: both packers (Linux and Windows) compute the payload
// digest that names a cached launcher's folder, and need no crypto library for it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace onefile {

class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  // The 32-byte digest; the object is spent afterwards.
  std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_;
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

// Lower-case hex of the first bytes of digest.
std::string Hex(const std::array<std::uint8_t, 32>& digest, std::size_t bytes);

}  // namespace onefile
