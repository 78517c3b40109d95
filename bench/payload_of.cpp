// payload-of: copies the embedded payload out of a launcher .exe, so the benchmark can
// decode exactly the bytes the launcher carries without packing twice.
//
//   payload-of LAUNCHER.exe OUTPUT
//
// The payload is found by its shape: "QFY" and the zstd frame magic, then the trailer
// whose 64-bit length counts the bytes from that header to itself. Exit code 1 when no
// payload is found, 2 on I/O failure.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/payload_format.h"

namespace {

// "QF", kind "Y", then the zstd frame magic 0xFD2FB528 in little-endian order.
const char kStart[] = {PAYLOAD_HEADER_0, PAYLOAD_HEADER_1, PAYLOAD_HEADER_2, '\x28', '\xB5', '\x2F', '\xFD'};

std::uint64_t Le64(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: payload-of LAUNCHER.exe OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "payload-of: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string image((std::istreambuf_iterator<char>(in)), {});
  for (std::size_t start = image.find(kStart, 0, sizeof kStart); start != std::string::npos;
       start = image.find(kStart, start + 1, sizeof kStart)) {
    // The trailer's length field sits at start + length and holds length.
    for (std::size_t field = start + sizeof kStart + 1; field + PAYLOAD_TRAILER_LENGTH_SIZE <= image.size(); ++field) {
      if (image[field - 1] != '\0' || Le64(image.data() + field) != field - start) continue;
      std::ofstream out(argv[2], std::ios::binary);
      out.write(image.data() + start, static_cast<std::streamsize>(field + PAYLOAD_TRAILER_LENGTH_SIZE - start));
      if (!out.flush()) {
        std::fprintf(stderr, "payload-of: cannot write %s\n", argv[2]);
        return 2;
      }
      return 0;
    }
  }
  std::fprintf(stderr, "payload-of: no payload in %s\n", argv[1]);
  return 1;
}
