// The packer's PE model on any file: parsing, every look-up it offers on what it parsed,
// and the imported DLL names read through it.
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "packer/pe_image.h"
#include "packer/pe_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::Refusable([&] {
    std::string problem;
    auto image = onefile::ParsePeImage(bytes, &problem);
    if (!image) return;
    for (std::uint32_t index = 0; index < 16; ++index) {
      onefile::PeDataDirectory directory = image->Directory(index);
      (void)image->BytesFrom(directory.rva);
      (void)image->BytesAt(directory.rva, directory.size);
    }
    for (const onefile::PeSection& section : image->sections) {
      (void)image->RawData(section);
      (void)image->BytesAt(section.virtual_address, section.virtual_size);
    }
    (void)image->FindSection(".rsrc");
    for (const std::string& name : onefile::ImportedDllNames(*image)) {
      if (name.empty() || name.find('\0') != std::string::npos) fuzz::Finding("an imported DLL name that is empty or holds a NUL");
    }
  });
  return 0;
}
