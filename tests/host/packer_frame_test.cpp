// The payload frame check that guards the launcher's decoder limit, and `list`'s
// decoding of damaged payloads.
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdint>
#include <string>

#include "packer/payload_reader.h"
#include "packer/payload_writer.h"

namespace {

// A frame of archive compressed with the given window log and no content size, as a
// streaming writer would make it.
std::string Frame(const std::string& archive, int window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(archive.size()) + 64, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{archive.data(), archive.size(), 0};
  // Feeding first and ending apart keeps the size unknown, so the window stays as set.
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  EXPECT_EQ(ZSTD_compressStream2(context, &output, &input, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(context);
  out.resize(output.pos);
  return out;
}

}  // namespace

TEST(PayloadFrame, WindowAboveLog27IsRefusedAndLog27Accepted) {
  std::string archive = onefile::BuildArchive({{"app.dll", {}, "bytes", true, {}}});
  EXPECT_FALSE(onefile::FrameWindowProblem(Frame(archive, 27)));
  auto problem = onefile::FrameWindowProblem(Frame(archive, 28));
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("window log 27"), std::string::npos) << *problem;
  EXPECT_THROW(onefile::DecodePayload(onefile::WrapFrame(Frame(archive, 28))), onefile::InputError);
}

TEST(PayloadFrame, DecodeListsEntriesAndRefusesDamage) {
  std::string good_archive = onefile::BuildArchive({{"app.dll", {}, "abc", true, {}}, {"d\\e.txt", {}, "", true, {}}});
  auto entries = onefile::DecodePayload(onefile::WrapFrame(onefile::CompressArchive(good_archive, {})));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "app.dll");
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_EQ(entries[1].name, "d\\e.txt");
  EXPECT_EQ(entries[1].size, 0u);

  std::string good = onefile::WrapFrame(onefile::CompressArchive(good_archive, {}));
  std::string no_end_marker = good_archive.substr(0, good_archive.size() - 2);
  std::string wrong_header = good;
  wrong_header[2] = 'Z';
  struct Case {
    const char* label;
    std::string payload;
  };
  const Case kBad[] = {
      // The launcher would read past the last entry.
      {"archive without end marker", onefile::WrapFrame(onefile::CompressArchive(no_end_marker, {}))},
      // Bytes after the marker mean the archive is not what was written.
      {"bytes after the end marker", onefile::WrapFrame(onefile::CompressArchive(good_archive + "x", {}))},
      // The launcher accepts only kind "Y".
      {"wrong kind letter", wrong_header},
      // The trailer's length must count header, frame and zero byte.
      {"trailer length off by one", good.substr(0, good.size() - 8) + std::string("\x01", 1) + good.substr(good.size() - 7)},
      // A cut frame.
      {"truncated", good.substr(0, good.size() / 2)},
  };
  for (const Case& row : kBad) {
    SCOPED_TRACE(row.label);
    EXPECT_THROW(onefile::DecodePayload(row.payload), onefile::InputError);
  }
}

TEST(PayloadFrame, TheFrameCarriesTheContentChecksumThatCatchesAChangedStoredByte) {
  // Content that does not compress is stored verbatim in raw blocks, where nothing but
  // the checksum can notice a changed byte.
  std::string noise(4000, '\0');
  std::uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  std::string archive = onefile::BuildArchive({{"app.dll", {}, noise, true, {}}});
  struct Case {
    const char* label;
    bool checksum;
    bool damage_found;
  };
  static const Case kCases[] = {
      {"as the packer writes it", true, true},
      // Without the checksum the same change decodes as a different file.
      {"without the checksum (the tests' forge only)", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    onefile::CompressOptions options;
    options.checksum = c.checksum;
    std::string frame = onefile::CompressArchive(archive, options);
    // The frame header descriptor follows the four-byte magic; bit 2 is the checksum flag.
    ASSERT_GT(frame.size(), 4u);
    EXPECT_EQ((static_cast<unsigned char>(frame[4]) & 0x04) != 0, c.checksum);
    std::string payload = onefile::WrapFrame(frame);
    EXPECT_NO_THROW(onefile::DecodePayload(payload));
    payload[payload.size() / 2] = static_cast<char>(~payload[payload.size() / 2]);
    if (c.damage_found) {
      EXPECT_THROW(onefile::DecodePayload(payload), onefile::InputError);
    } else {
      EXPECT_NO_THROW(onefile::DecodePayload(payload));
    }
  }
}
