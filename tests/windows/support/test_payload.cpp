// The image descriptor seam of in-process tests: the launcher's reader and path spec
// expansion ask these functions where a packed launcher reads its descriptor
// (payload/image_descriptor.cpp, which in-process tests do not link).
#include "test_payload.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>

#include "payload/image_descriptor.h"

namespace {
unsigned char test_payload[testing_support::kTestPayloadCapacity];
std::uint64_t test_payload_size;
}  // namespace

const unsigned char *image_payload(void) { return test_payload; }
uint64_t image_payload_size(void) { return test_payload_size; }

// The product strings of every test launcher (cmake/LauncherBuild.cmake packs them in).
const wchar_t *image_company_name(void) { return L"Zorvel Test Company"; }
const wchar_t *image_product_name(void) { return L"Onefile Test Product"; }
const wchar_t *image_version_text(void) { return L"1.2.3.4"; }

namespace testing_support {

void SetTestPayload(const std::string& bytes) {
  ASSERT_LE(bytes.size(), kTestPayloadCapacity);
  std::memcpy(test_payload, bytes.data(), bytes.size());
  test_payload_size = bytes.size();
}

std::string CompressForTest(const std::string& archive, int level) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, onefile::kPayloadWindowLog);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0);
  std::string frame;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  ZSTD_inBuffer input{archive.data(), archive.size(), 0};
  // Continue first, end with no input: a first call with ZSTD_e_end would let the
  // encoder learn the size and shrink the declared window.
  while (input.pos < input.size) {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    std::size_t r = ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    EXPECT_FALSE(ZSTD_isError(r)) << ZSTD_getErrorName(r);
    frame.append(buffer.data(), output.pos);
  }
  ZSTD_inBuffer none{nullptr, 0, 0};
  std::size_t remaining = 0;
  do {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    remaining = ZSTD_compressStream2(context, &output, &none, ZSTD_e_end);
    EXPECT_FALSE(ZSTD_isError(remaining)) << ZSTD_getErrorName(remaining);
    frame.append(buffer.data(), output.pos);
  } while (remaining != 0 && !ZSTD_isError(remaining));
  ZSTD_freeCCtx(context);
  return frame;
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
