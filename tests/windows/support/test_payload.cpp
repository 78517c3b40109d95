// The image descriptor seam of in-process tests: the launcher's reader and path spec
// expansion ask these functions where a packed launcher reads its descriptor
// (base/image_descriptor.cpp, which in-process tests do not link).
#include "test_payload.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/image_descriptor.h"

namespace {
unsigned char test_payload[testing_support::kTestPayloadCapacity];
std::uint64_t test_payload_size;
std::uint32_t test_settings;
}  // namespace

// The test's payload and strings lie in this process's own memory, not in an image.
bool image_descriptor_sound(void) { return true; }
const unsigned char *image_payload(void) { return test_payload; }
uint64_t image_payload_size(void) { return test_payload_size; }

// The check table a test chose (testing_support::SetTestCheckTable); empty by default.
static std::vector<struct image_check_entry> test_check_entries;
static std::vector<std::wstring> test_check_names;

// The product strings of every test launcher (cmake/LauncherBuild.cmake packs them in).
const wchar_t *image_company_name(void) { return L"Zorvel Test Company"; }
const wchar_t *image_product_name(void) { return L"Onefile Test Product"; }
const wchar_t *image_version_text(void) { return L"1.2.3.4"; }
// The settings a test chose; 0 by default (the sweep on, the GUI form, a DLL main).
uint32_t image_settings(void) { return test_settings; }

// The build settings of a default build: the default spec, temporary mode.
const wchar_t *image_target_spec(void) { return nullptr; }
bool image_cached_mode(void) { return false; }
const wchar_t *image_payload_digest(void) { return L""; }
uint32_t image_check_count(void) { return static_cast<uint32_t>(test_check_entries.size()); }
const struct image_check_entry *image_check_entry_at(uint32_t index) { return &test_check_entries[index]; }
const wchar_t *image_check_name(const struct image_check_entry *entry) {
  return test_check_names[static_cast<std::size_t>(entry - test_check_entries.data())].c_str();
}
// In-process runs have no splash.
const uint32_t *image_splash_pixels(void) { return nullptr; }
uint32_t image_splash_width(void) { return 0; }
uint32_t image_splash_height(void) { return 0; }
uint32_t image_splash_timeout(void) { return 0; }

namespace testing_support {

void SetTestPayload(const std::string& bytes) {
  ASSERT_LE(bytes.size(), kTestPayloadCapacity);
  std::memcpy(test_payload, bytes.data(), bytes.size());
  test_payload_size = bytes.size();
}

void SetTestSettings(std::uint32_t settings) { test_settings = settings; }

void SetTestCheckTable(const std::vector<std::pair<std::wstring, std::uint64_t>>& entries) {
  test_check_entries.clear();
  test_check_names.clear();
  for (const auto& entry : entries) {
    test_check_entries.push_back({entry.second, 0, static_cast<uint32_t>(entry.first.size())});
    test_check_names.push_back(entry.first);
  }
}

std::string CompressFrame(const std::string& data, const FrameOptions& options) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!context) {
    ADD_FAILURE() << "ZSTD_createCCtx failed";
    return "";
  }
  auto check = [](std::size_t result) {
    if (ZSTD_isError(result)) ADD_FAILURE() << ZSTD_getErrorName(result);
    return result;
  };
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, options.level));
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, options.window_log));
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, options.checksum ? 1 : 0));
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0));
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_dictIDFlag, 0));
  if (options.content_size) check(ZSTD_CCtx_setPledgedSrcSize(context.get(), data.size()));
  std::string frame;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  // Continue first and end with no input, so the encoder does not learn the size and
  // shrink the declared window to it.
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  while (input.pos < input.size) {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    if (ZSTD_isError(check(ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_continue)))) return "";
    frame.append(buffer.data(), output.pos);
  }
  ZSTD_inBuffer none{nullptr, 0, 0};
  std::size_t remaining = 0;
  do {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    remaining = check(ZSTD_compressStream2(context.get(), &output, &none, ZSTD_e_end));
    if (ZSTD_isError(remaining)) return "";
    frame.append(buffer.data(), output.pos);
  } while (remaining != 0);
  return frame;
}

std::string CompressForTest(const std::string& archive, int level) {
  FrameOptions options;
  options.level = level;
  return CompressFrame(archive, options);
}

std::string MakeTestPayload(const std::vector<onefile::Entry>& entries) {
  return onefile::WrapFrame(CompressForTest(onefile::BuildArchive(entries)));
}

onefile::Entry TextEntry(const std::string& name, const std::string& content) {
  onefile::Entry entry;
  entry.name = name;
  entry.bytes = content;
  entry.has_bytes = true;
  return entry;
}

}  // namespace testing_support
