// --icon with a PNG picture: decoding it and making the seven sizes from it.
#include <string>

#include "fuzz/fuzz_support.h"
#include "packer/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string png(reinterpret_cast<const char*>(data), size);
  fuzz::Refusable([&] { (void)onefile::IconFromPng(png, "picture.png"); });
  return 0;
}
