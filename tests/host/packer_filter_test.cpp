// onefile-pack's --filter x86: what a filtered payload holds and says, list's view of it,
// and the option's refusals.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/payload_format.h"
#include "base/x86_code.h"
#include "base/x86_unfilter.h"
#include "packer/payload_writer.h"
#include "packer/x86_filter.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;

namespace {

using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::RunResult;

// Both tests pack these built Windows examples, so they must exist before the tests run.
const fs::path kExamples = fs::path(ONEFILE_WINDOWS_BUILD_DIR) / "examples";

struct StoredEntry {
  std::string name;  // ASCII names only
  unsigned layout;   // the x86 layout of the size field's top byte
  std::string bytes; // as stored
};

// The payload's archive: its frame decoded.
std::string Archive(const std::string& payload) {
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
  return archive;
}

// The payload's entries.
std::vector<StoredEntry> DecodeEntries(const std::string& payload) {
  std::string archive = Archive(payload);
  std::vector<StoredEntry> entries;
  std::size_t at = 0;
  while (at + 2 <= archive.size() && (archive[at] != 0 || archive[at + 1] != 0)) {
    std::string name;
    for (; archive[at] != 0 || archive[at + 1] != 0; at += 2) name += archive[at];
    at += 2;
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(archive[at + i]);
    at += 8;
    unsigned layout = static_cast<unsigned>(size >> ENTRY_LAYOUT_SHIFT);
    size &= ENTRY_SIZE_MASK;
    if (layout == X86_LAYOUT_SPLIT) size = x86_split_stored_size(size);
    entries.push_back({name, layout, archive.substr(at, size)});
    at += size;
  }
  return entries;
}

// list's standard output without its summary line, and the summary line.
std::pair<std::string, std::string> SplitListing(const std::string& out) {
  // Starting at size - 2 skips the newline that ends the summary. For "a\nb\nsum\n" the search
  // starts at 6 and finds 3, giving "a\nb\n" and "sum\n". With a single line, npos + 1 is 0 and
  // the whole text is the summary.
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
  EXPECT_EQ(payload.substr(0, PAYLOAD_HEADER_SIZE), PAYLOAD_HEADER_X86_WIDE_TEXT);
  EXPECT_EQ(ReadFile(dir / "plain.payload").substr(0, PAYLOAD_HEADER_SIZE), PAYLOAD_HEADER_TEXT);

  // The images are stored filtered, the data file as it is; the launcher's reverse gives
  // every one back byte for byte.
  std::vector<std::pair<std::string, fs::path>> sources = {{"demo.dll", kExamples / "demo.dll"},
                                                          {"data\\message.txt", kExamples / "app/data/message.txt"},
                                                          {"greeter.dll", kExamples / "app/greeter.dll"}};
  auto entries = DecodeEntries(payload);
  ASSERT_EQ(entries.size(), sources.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    std::string original = ReadFile(sources[i].second);
    EXPECT_EQ(entries[i].name, sources[i].first);
    EXPECT_EQ(entries[i].bytes == original, sources[i].first == "data\\message.txt");
    EXPECT_TRUE(entries[i].layout == X86_LAYOUT_SPLIT ? onefile::X86SplitRestores(entries[i].bytes, original)
                                                      : onefile::X86ReverseRestores(entries[i].bytes, original));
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

TEST(PackerFilter, EachLayoutAsAskedAndListedWithTheFilesSizes) {
  // --filter x86-in-place and x86-split pin the layout of every image (the data file stays
  // as it is in both); --filter x86 takes the smaller of the two for each image, so its
  // payload is no larger than either. list shows the same sizes for all three.
  fs::path dir = packer_test::Scratch();
  std::vector<std::string> files = {"--main", (kExamples / "demo.dll").string(), "--dir", (kExamples / "app").string()};
  struct Case {
    const char* filter;
    const char* file;
  };
  std::vector<std::pair<std::string, std::string>> listings;
  std::map<std::string, std::uint64_t> sizes;
  for (Case c : {Case{"x86-in-place", "in-place.payload"}, Case{"x86-split", "split.payload"}, Case{"x86", "smaller.payload"}}) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> args = {"payload"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"--filter", c.filter, "--output", (dir / c.file).string()});
    ASSERT_EQ(Pack(args).exit_code, 0);
    std::string payload = ReadFile(dir / c.file);
    sizes[c.filter] = payload.size();
    for (const StoredEntry& entry : DecodeEntries(payload)) {
      unsigned expected = entry.name == "data\\message.txt" || std::string(c.filter) == "x86-in-place"
                              ? X86_LAYOUT_IN_PLACE
                              : std::string(c.filter) == "x86-split" ? X86_LAYOUT_SPLIT : entry.layout;
      EXPECT_EQ(entry.layout, expected) << entry.name;
    }
    RunResult listed = Pack({"list", (dir / c.file).string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    listings.push_back(SplitListing(listed.out));
  }
  EXPECT_EQ(listings[0].first, listings[1].first);
  EXPECT_EQ(listings[0].first, listings[2].first);
  EXPECT_LE(sizes["x86"], std::min(sizes["x86-in-place"], sizes["x86-split"]) + 64);

  // A layout no launcher knows, in the split payload's first size field: list refuses it.
  std::string payload = ReadFile(dir / "split.payload");
  std::string archive = Archive(payload);
  std::size_t size_at = 2 * (std::string("demo.dll").size() + 1);  // after the first name's units
  archive[size_at + ENTRY_SIZE_BYTES - 1] = 2;
  std::string frame(ZSTD_compressBound(archive.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), archive.data(), archive.size(), 3));
  std::string forged = std::string(PAYLOAD_HEADER_X86_WIDE_TEXT) + frame;
  forged += onefile::MakeTrailer(forged.size());
  packer_test::WriteFile(dir / "forged.payload", forged);
  RunResult refused = Pack({"list", (dir / "forged.payload").string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("has an x86 layout (2) the launcher does not know"), std::string::npos) << refused.err;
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
