// The main-entry check on any file, packed as a DLL and as a program.
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "packer/main_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::Refusable([&] { (void)onefile::CheckMainEntry(bytes, "app.dll"); });
  fuzz::Refusable([&] { (void)onefile::CheckMainEntry(bytes, "app.exe"); });
  return 0;
}
