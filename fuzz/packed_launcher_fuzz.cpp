// What `list` does with a packed .exe: the PE model, the packed launcher's descriptor,
// then the whole payload it points at, which must lie inside the file.
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "packer/launcher_image.h"
#include "packer/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::Refusable([&] {
    auto image = onefile::ParsePeImage(bytes);
    if (!image) return;
    auto launcher = onefile::ReadPackedLauncher(*image);
    if (!launcher) return;
    std::string_view payload = launcher->payload;
    if (payload.data() < bytes.data() || payload.data() + payload.size() > bytes.data() + bytes.size()) {
      fuzz::Finding("a payload outside the file");
    }
    auto entries = onefile::DecodePayload(payload);
    fuzz::CheckAcceptedListing(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), entries);
  });
  return 0;
}
