// The launcher template reader on any file in the template's place. A template it
// accepts must give an image the loader and `list` can read: sections aligned no finer
// than the file, none reaching past 4 GiB, the headers and every section's raw data
// inside the file.
#include "fuzz/fuzz_support.h"
#include "packer/launcher_image.h"
#include "packer/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto path = fuzz::AsFile(data, size, ".exe");
  onefile::LauncherTemplate read;
  if (!fuzz::Refusable([&] { read = onefile::ReadLauncherTemplate(path); })) return 0;
  if (read.section_alignment < read.file_alignment) fuzz::Finding("sections aligned finer than the file");
  auto image = onefile::ParsePeImage(std::string_view(read.bytes));
  if (!image) fuzz::Finding("accepted a template the PE model cannot parse");
  if (image->size_of_headers > read.bytes.size()) fuzz::Finding("headers beyond the file");
  for (const onefile::PeSection& section : image->sections) {
    std::uint64_t end = std::uint64_t(section.virtual_address) + std::max(section.virtual_size, section.raw_size);
    if (end > 0xFFFFFFFFull) fuzz::Finding("a section past 4 GiB");
    if (std::uint64_t(section.raw_offset) + section.raw_size > read.bytes.size()) {
      fuzz::Finding("a section's raw data beyond the file");
    }
  }
  return 0;
}
