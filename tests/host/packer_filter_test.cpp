// onefile-pack's --filter x86: what a filtered payload holds and says, list's view of it,
// and the option's refusals.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/payload_format.h"
#include "packer/x86_filter.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::RunResult;

const fs::path kExamples = fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "examples";

// The payload's archive, decoded: every entry's name (ASCII names only) and bytes.
std::vector<std::pair<std::string, std::string>> DecodeEntries(const std::string& payload) {
  std::string archive;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer in{payload.data() + PAYLOAD_HEADER_SIZE, payload.size() - PAYLOAD_HEADER_SIZE - PAYLOAD_TRAILER_SIZE, 0};
  std::string window(1 << 17, '\0');
  while (in.pos < in.size) {
    ZSTD_outBuffer out{window.data(), window.size(), 0};
    std::size_t result = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(result)) break;
    archive.append(window.data(), out.pos);
  }
  ZSTD_freeDCtx(context);
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t at = 0;
  while (at + 2 <= archive.size() && (archive[at] != 0 || archive[at + 1] != 0)) {
    std::string name;
    for (; archive[at] != 0 || archive[at + 1] != 0; at += 2) name += archive[at];
    at += 2;
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(archive[at + i]);
    at += 8;
    entries.emplace_back(name, archive.substr(at, size));
    at += size;
  }
  return entries;
}

// list's standard output without its summary line, and the summary line.
std::pair<std::string, std::string> SplitListing(const std::string& out) {
  std::size_t last = out.rfind('\n', out.size() - 2);
  return {out.substr(0, last + 1), out.substr(last + 1)};
}

TEST(PackerFilter, FilteredPayloadRestoresEveryEntryAndSaysSo) {
  fs::path dir = packer_test::Scratch();
  std::vector<std::string> files = {"--main", (kExamples / "demo.dll").string(), "--dir", (kExamples / "app").string()};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, files.begin(), files.end());
    return args;
  };
  ASSERT_EQ(Pack(with({"payload", "--output", (dir / "plain.payload").string()})).exit_code, 0);
  RunResult filtered = Pack(with({"payload", "--filter", "x86", "--output", (dir / "filtered.payload").string()}));
  ASSERT_EQ(filtered.exit_code, 0) << filtered.err;
  std::string payload = ReadFile(dir / "filtered.payload");
  EXPECT_EQ(payload.substr(0, PAYLOAD_HEADER_SIZE), PAYLOAD_HEADER_X86_TEXT);
  EXPECT_EQ(ReadFile(dir / "plain.payload").substr(0, PAYLOAD_HEADER_SIZE), PAYLOAD_HEADER_TEXT);

  // The images are stored filtered, the data file as it is; the launcher's reverse gives
  // every one back byte for byte.
  std::vector<std::pair<std::string, fs::path>> sources = {{"demo.dll", kExamples / "demo.dll"},
                                                          {"data\\message.txt", kExamples / "app/data/message.txt"},
                                                          {"greeter.dll", kExamples / "app/greeter.dll"}};
  auto entries = DecodeEntries(payload);
  ASSERT_EQ(entries.size(), sources.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].first);
    std::string original = ReadFile(sources[i].second);
    EXPECT_EQ(entries[i].first, sources[i].first);
    EXPECT_EQ(entries[i].second == original, sources[i].first == "data\\message.txt");
    EXPECT_TRUE(onefile::X86ReverseRestores(entries[i].second, original));
  }

  // list shows the same entries and sizes as for the plain payload, and names the filter;
  // an .exe built from the filtered payload file keeps it.
  RunResult plain_list = Pack({"list", (dir / "plain.payload").string()});
  RunResult filtered_list = Pack({"list", (dir / "filtered.payload").string()});
  ASSERT_EQ(filtered_list.exit_code, 0) << filtered_list.err;
  auto [plain_entries, plain_summary] = SplitListing(plain_list.out);
  auto [filtered_entries, filtered_summary] = SplitListing(filtered_list.out);
  EXPECT_EQ(filtered_entries, plain_entries);
  EXPECT_EQ(plain_summary.find("x86"), std::string::npos) << plain_summary;
  EXPECT_NE(filtered_summary.find(", x86 filter\n"), std::string::npos) << filtered_summary;
  fs::path exe = dir / "from-payload.exe";
  ASSERT_EQ(Pack({"build", "--payload", (dir / "filtered.payload").string(), "--output", exe.string()}).exit_code, 0);
  RunResult exe_list = Pack({"list", exe.string()});
  EXPECT_EQ(exe_list.out, filtered_list.out);
}

TEST(PackerFilter, RefusesWhatItCannotDo) {
  fs::path dir = packer_test::Scratch();
  std::string demo = (kExamples / "demo.dll").string();
  std::string out = (dir / "out.exe").string();
  ASSERT_EQ(Pack({"payload", "--main", demo, "--output", (dir / "p.payload").string()}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  std::vector<Case> cases = {
      {{"build", "--main", demo, "--output", out, "--filter", "lzma"}, "--filter lzma: the one filter is x86"},
      {{"build", "--main", demo, "--output", out, "--filter"}, "--filter needs a value"},
      {{"build", "--payload", (dir / "p.payload").string(), "--output", out, "--filter", "x86"}, "give --filter to onefile-pack payload"},
      {{"icon", "--icon", demo, "--output", out, "--filter", "x86"}, "--filter belongs to build and payload, not icon"},
  };
  for (const Case& row : cases) {
    RunResult result = Pack(row.args);
    EXPECT_EQ(result.exit_code, 1) << row.says;
    EXPECT_NE(result.err.find(row.says), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(out)) << row.says;
  }
}

}  // namespace
