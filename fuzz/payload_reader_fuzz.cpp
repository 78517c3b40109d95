// The packer's payload reader on any stored payload: the frame's window check and the
// listing of the whole archive, which must accept only what the launcher accepts.
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::Refusable([&] {
    if (bytes.size() > 3) (void)onefile::FrameWindowProblem(bytes.substr(3));
  });
  std::vector<onefile::ListedEntry> entries;
  if (fuzz::Refusable([&] { entries = onefile::DecodePayload(bytes); })) {
    fuzz::CheckAcceptedListing(data, size, entries);
  }
  return 0;
}
