// The packer's readers meet bytes nobody checked: payloads, launchers, main entries,
// templates, pictures. Each fault found in them has a small reproducer in the folder of
// its fuzz target, fuzz/reproducers/TARGET (made by fuzz/reproducers/make.sh), which the
// fuzz replay runs under the sanitizers; here every one must end with its one line
// naming the file and its exit code, and list and build --payload must agree with the
// launcher on which payloads are refused. Exit codes follow one rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packer/errors.h"
#include "packer/payload_reader.h"
#include "packer/payload_writer.h"
#include "packer/png_layout.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using namespace packer_test;

namespace {

const fs::path kReproducers = fs::path(ONEFILE_SOURCE_DIR) / "fuzz" / "reproducers";

// One error line: "onefile-pack: ", the file named, and no byte a terminal acts on.
void ExpectOneCleanLine(const RunResult& result, const std::string& file) {
  ASSERT_FALSE(result.err.empty());
  EXPECT_EQ(result.err.compare(0, 14, "onefile-pack: "), 0) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
  EXPECT_NE(result.err.find(file), std::string::npos) << "does not name " << file << ": " << result.err;
  for (std::size_t i = 0; i + 1 < result.err.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(result.err[i]);
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "raw byte " << int(c) << " at " << i << ": " << result.err;
  }
}

// A kit whose template is template_file, beside the real manifest and icon.
fs::path KitWithTemplate(const fs::path& where, const fs::path& template_file) {
  fs::create_directories(where / "lib" / "onefile");
  fs::create_directories(where / "share" / "onefile");
  fs::copy_file(template_file, where / "lib" / "onefile" / "onefile-launcher-template.exe");
  for (const char* name : {"app.manifest", "default-icon.ico"}) {
    fs::copy_file(kSource / "resources" / name, where / "share" / "onefile" / name);
  }
  return where;
}

enum class Reader { kList, kMainEntry, kTemplate, kIcon };

struct Reproducer {
  const char* file;
  Reader reader;
  int exit_code;
  const char* message;  // in the one line (exit code 0: on standard error, may be empty)
};

const Reproducer kReproducerCases[] = {
    // Payloads: names the launcher refuses, checked as they are decoded.
    {"payload_reader/payload-name-dot-dot.payload", Reader::kList, 1, "entry 2 \"..\\..\\escaped.txt\" has a \".\" or \"..\" component"},
    {"payload_reader/payload-name-device.payload", Reader::kList, 1, "reserved device name \"COM1.dll\""},
    {"payload_reader/payload-name-forbidden.payload", Reader::kList, 1, "holds the character '<'"},
    {"payload_reader/payload-name-1024-units.payload", Reader::kList, 1, "entry 2 has a name longer than 1023 UTF-16 units"},
    // 16 Mi units without an end: refused at unit 1024, not kept.
    {"payload_reader/payload-name-never-ends.payload", Reader::kList, 1, "entry 2 has a name longer than 1023 UTF-16 units"},
    {"payload_reader/payload-empty-archive.payload", Reader::kList, 1, "the archive holds no entry"},
    // A million entries named "a": refused at the second, not collected.
    {"payload_reader/payload-repeated-name.payload", Reader::kList, 1, "entry 3 \"a\" repeats the name of entry 2"},
    {"payload_reader/payload-case-twins.payload", Reader::kList, 1, "entry 3 \"rEAD.mE\" names the same file on Windows as entry 2"},
    // "Lib" a file and "lib\x.txt" inside it, as build refuses from files.
    {"payload_reader/payload-file-holds-a-folder.payload", Reader::kList, 1,
     "entry 3 lies in a folder that entry 2 packs as a file (letter case aside)"},
    // One frame, nothing after the end marker: what the launcher accepts.
    {"payload_reader/payload-after-end-marker.payload", Reader::kList, 1, "bytes after its end marker"},
    {"payload_reader/payload-two-frames.payload", Reader::kList, 1, "another frame follows the first"},
    {"payload_reader/payload-skippable-first.payload", Reader::kList, 1, "does not start with a zstd frame"},
    {"payload_reader/payload-good.payload", Reader::kList, 0, ""},
    // Found by fuzzing: the refusal quoted the name's control character as it was.
    {"payload_reader/fuzz-refused-name-quoted-with-a-control-character", Reader::kList, 1, "\\x01\""},
    // Packed launchers.
    {"packed_launcher/launcher-cut-short.exe", Reader::kList, 1, "the file is cut short: its section \".payload\" ends at byte 2048"},
    {"packed_launcher/launcher-target-unterminated.exe", Reader::kList, 1, "the target directory spec does not lie inside the file"},
    {"packed_launcher/launcher-target-escape.exe", Reader::kList, 0, "target directory: {TEMP}\\\\x1B[31mred\\n"},
    // Found by fuzzing: a section's name quoted raw, and an empty payload at no place.
    {"packed_launcher/fuzz-section-name-with-control-characters-in-message", Reader::kList, 1, "its section \"\\t\" ends"},
    {"packed_launcher/fuzz-empty-payload-outside-every-section", Reader::kList, 1, "no payload found in the executable"},
    // Main entries: an export table searched in place, a section table past the end.
    {"main_entry/main-many-export-names.dll", Reader::kMainEntry, 1, "main entry does not export run_code"},
    {"main_entry/main-section-table-past-end.dll", Reader::kMainEntry, 1, "main entry is not a Windows executable file"},
    // Templates: exit code 2, one line naming the template.
    {"launcher_template/template-section-alignment-below-file.exe", Reader::kTemplate, 2, "section alignment 256 is no power of two at least"},
    {"launcher_template/template-file-alignment-no-power.exe", Reader::kTemplate, 2, "file alignment 768 is no power of two"},
    {"launcher_template/template-section-reaches-4gib.exe", Reader::kTemplate, 2, "its section \".onefile\" reaches 4 GiB"},
    {"launcher_template/template-headers-past-end.exe", Reader::kTemplate, 2, "its headers (65536 bytes) reach past the end of the file"},
    {"launcher_template/template-cut-short.exe", Reader::kTemplate, 2, "reaches past the end of the file (1120 bytes): the file is cut short"},
    {"launcher_template/template-optional-header-past-end.exe", Reader::kTemplate, 2, "not a PE image: its optional header reaches past"},
    {"launcher_template/fuzz-section-name-with-control-characters-in-message", Reader::kTemplate, 2,
     "its section \"\\x1F\\x84\" reaches 4 GiB"},
    // Pictures: refused before the decoder grows for them, its message escaped.
    {"png/png-inflates-past-its-size.png", Reader::kIcon, 1, "inflates to more than the 5 bytes of its 1x1 pixels"},
    {"png/png-16-bit-8192.png", Reader::kIcon, 1, "would take 1024 MiB to decode"},
    {"png/png-chunk-type-escape.png", Reader::kIcon, 1, "(A\\n\\x1B[ PNG chunk not known)"},
    {"png/png-empty-first-image-chunk.png", Reader::kIcon, 0, ""},
    {"ico/ico-image-does-not-decode.ico", Reader::kIcon, 1, "icon image 1 (16x16) is not a readable PNG picture"},
};

}  // namespace

TEST(UntrustedInput, EveryReproducerEndsWithItsOneLineAndExitCode) {
  const fs::path dir = Scratch();
  int index = 0;
  for (const Reproducer& row : kReproducerCases) {
    SCOPED_TRACE(row.file);
    const fs::path file = kReproducers / row.file;
    ASSERT_TRUE(fs::is_regular_file(file)) << "run fuzz/reproducers/make.sh";
    const fs::path out = dir / ("out" + std::to_string(index++));
    fs::create_directories(out);
    RunResult result;
    std::string named = file.string();
    switch (row.reader) {
      case Reader::kList:
        result = Pack({"list", file.string()});
        break;
      case Reader::kMainEntry:
        result = Pack({"build", "--main", file.string(), "--output", (out / "app.exe").string()});
        break;
      case Reader::kTemplate: {
        fs::path kit = KitWithTemplate(out / "kit", file);
        named = (kit / "lib" / "onefile" / "onefile-launcher-template.exe").string();
        result = Pack({"build", "--main", TestDll("app").string(), "--output", (out / "app.exe").string(), "--kit",
                       kit.string(), "--level", "1"});
        break;
      }
      case Reader::kIcon:
        result = Pack({"icon", "--icon", file.string(), "--output", (out / "icon.ico").string()});
        break;
    }
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    if (row.exit_code != 0) {
      ExpectOneCleanLine(result, named);
      EXPECT_FALSE(fs::exists(out / "app.exe") || fs::exists(out / "icon.ico")) << "something was written";
    }
    // A stored payload that list refuses is refused by build --payload alike; the tests'
    // way around it is --payload-unchecked.
    if (row.reader == Reader::kList && fs::path(row.file).parent_path() == "payload_reader") {
      fs::path exe = out / "stored.exe";
      RunResult built = Pack({"build", "--payload", file.string(), "--output", exe.string(), "--level", "1"});
      EXPECT_EQ(built.exit_code, row.exit_code) << built.err;
      if (row.exit_code != 0) {
        ExpectOneCleanLine(built, file.string());
        EXPECT_NE(built.err.find(row.message), std::string::npos) << built.err;
        EXPECT_FALSE(fs::exists(exe));
      }
    }
  }
}

TEST(UntrustedInput, ExitCodesFollowOneRuleAndEveryLineNamesItsFile) {
  const fs::path dir = Scratch();
  const std::string app = TestDll("app").string();
  WriteFile(dir / "data.txt", "data");
  fs::create_directories(dir / "folder");
  const std::string missing = (dir / "absent.bin").string(), folder = (dir / "folder").string();
  const std::string damaged = (kReproducers / "payload_reader" / "payload-name-dot-dot.payload").string();
  // A frame cut in the middle: no name to check, the frame itself is damaged.
  std::string good = ReadFile(kReproducers / "payload_reader" / "payload-good.payload");
  WriteFile(dir / "cut.payload", good.substr(0, good.size() - 20));
  const std::string cut = (dir / "cut.payload").string();
  const std::string out = (dir / "out" / "app.exe").string();
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    std::string named;  // the file the line must name
  };
  const Case cases[] = {
      // Bad input: exit code 1, whatever the input file is for.
      {"list: missing file", {"list", missing}, 1, missing},
      {"list: a folder", {"list", folder}, 1, folder},
      {"list: damaged payload", {"list", damaged}, 1, damaged},
      {"--main missing", {"build", "--main", missing, "--output", out}, 1, missing},
      {"--main a folder", {"build", "--main", folder, "--output", out}, 1, folder},
      {"--add missing", {"build", "--main", app, "--add", missing, "--output", out}, 1, missing},
      {"--dir missing", {"build", "--main", app, "--dir", missing, "--output", out}, 1, missing},
      {"--dir a file", {"build", "--main", app, "--dir", (dir / "data.txt").string(), "--output", out}, 1,
       (dir / "data.txt").string()},
      {"--payload missing", {"build", "--payload", missing, "--output", out}, 1, missing},
      {"--payload a folder", {"build", "--payload", folder, "--output", out}, 1, folder},
      {"--payload damaged", {"build", "--payload", damaged, "--output", out}, 1, damaged},
      {"--payload with a cut frame, cached", {"build", "--payload", cut, "--cache", "--output", out}, 1, cut},
      {"--payload-unchecked with a cut frame, cached", {"build", "--payload-unchecked", cut, "--cache", "--output", out}, 1,
       cut},
      {"--icon missing", {"build", "--main", app, "--icon", missing, "--output", out}, 1, missing},
      {"--icon a folder", {"build", "--main", app, "--icon", folder, "--output", out}, 1, folder},
      {"icon: a folder", {"icon", "--icon", folder, "--output", (dir / "out.ico").string()}, 1, folder},
      // The system failing on what the user did not give: exit code 2.
      {"--kit that is no kit", {"build", "--main", app, "--kit", folder, "--output", out}, 2, folder},
      {"output below a file", {"build", "--main", app, "--output", (dir / "data.txt" / "app.exe").string()}, 2,
       (dir / "data.txt" / "app.exe").string()},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    RunResult result = Pack(row.args);
    EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
    ExpectOneCleanLine(result, row.named);
    EXPECT_FALSE(fs::exists(out));
  }
  // A download stopped early: the launcher's headers are there, its payload is not.
  const fs::path whole = dir / "whole" / "app.exe";
  ASSERT_EQ(Pack({"build", "--main", app, "--output", whole.string(), "--level", "1"}).exit_code, 0);
  const std::string bytes = ReadFile(whole);
  WriteFile(dir / "cut.exe", bytes.substr(0, bytes.size() - 4096));
  RunResult listed = Pack({"list", (dir / "cut.exe").string()});
  EXPECT_EQ(listed.exit_code, 1) << listed.err;
  EXPECT_NE(listed.err.find("the file is cut short"), std::string::npos) << listed.err;
  ExpectOneCleanLine(listed, (dir / "cut.exe").string());
  // The rule is the one --help states.
  RunResult help = Pack({"--help"});
  EXPECT_NE(help.out.find("exit codes: 0 done; 1 bad input"), std::string::npos) << help.out;
}

TEST(UntrustedInput, ErrorLinesShowBytesATerminalActsOnEscaped) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "app.dll: does not export run_code", "app.dll: does not export run_code"},
      {"non-ASCII letters stay", "Zörvel app\\Ärger.txt", "Zörvel app\\Ärger.txt"},
      {"newline and tab", "a\nb\tc\r", "a\\nb\\tc\\r"},
      {"escape sequence", "\x1b[2J", "\\x1B[2J"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"C1 control CSI in UTF-8", "a\xc2\x9b" "31m", "a\\xC2\\x9B31m"},
      {"byte that is no UTF-8", "a\xff", "a\\xFF"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate in UTF-8", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"cut sequence at the end", "\xe2\x82", "\\xE2\\x82"},
      {"four-byte character stays", "\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(onefile::Printable(row.text), row.shown);
  }
  // End to end: a name typed with an escape sequence is refused on one clean line.
  const fs::path dir = Scratch();
  WriteFile(dir / "data.txt", "x");
  RunResult result = Pack({"build", "--main", TestDll("app").string(), "--add", (dir / "data.txt").string() + "=a\x1b[2Jb",
                           "--output", (dir / "app.exe").string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("\"a\\x1B[2Jb\" holds a control character"), std::string::npos) << result.err;
  ExpectOneCleanLine(result, "data.txt");
}

TEST(PngLayout, SizesComeFromTheHeaderAndDecodingIsBoundedBeforeItStarts) {
  auto png = [](std::uint32_t width, std::uint32_t height, int depth, int colour, bool interlaced) {
    auto be32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    std::string ihdr = be32(width) + be32(height) + std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                                                                static_cast<char>(interlaced)};
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + ihdr + be32(0) + be32(1) + "IDAT" + "x" + be32(0) +
           be32(0) + "IEND" + be32(0);
  };
  struct Case {
    const char* label;
    std::string bytes;
    std::uint64_t inflated;  // filter bytes and rows
    bool within_limit;
  };
  const Case cases[] = {
      {"1x1 RGBA", png(1, 1, 8, 6, false), 5, true},
      {"3x2 grey at 1 bit: a byte a row", png(3, 2, 1, 0, false), 4, true},
      {"odd width at 4 bits rounds up", png(5, 1, 4, 3, false), 1 + 3, true},
      // Adam7's seven passes of an 8x8 picture: 1x1, 1x1, 2x1, 2x2, 4x2, 4x4, 8x4 pixels.
      {"8x8 RGBA interlaced", png(8, 8, 8, 6, true), 5 + 5 + 9 + 18 + 34 + 68 + 132, true},
      {"8192x8192 RGBA, the largest source", png(8192, 8192, 8, 6, false), 8192ull * (1 + 8192 * 4), true},
      {"8192x8192 RGBA at 16 bits", png(8192, 8192, 16, 6, false), 8192ull * (1 + 8192 * 8), false},
      {"8192x8192 RGBA interlaced", png(8192, 8192, 8, 6, true), 0, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    std::string problem;
    auto layout = onefile::ReadPngLayout(row.bytes, &problem);
    ASSERT_TRUE(layout) << problem;
    if (row.inflated != 0) {
      EXPECT_EQ(layout->inflated_size, row.inflated);
    }
    EXPECT_EQ(layout->decode_peak <= onefile::kPngDecodeLimit, row.within_limit) << layout->decode_peak;
  }
  struct Broken {
    const char* label;
    std::string bytes;
    const char* problem;
  };
  const std::string good = png(2, 2, 8, 6, false);
  const Broken broken[] = {
      {"no signature", "GIF89a", "no PNG signature"},
      {"cut inside a chunk", good.substr(0, 20), "reaches past the end of the file"},
      {"no IEND", good.substr(0, good.size() - 12), "its chunks end before IEND"},
      {"16-bit palette", png(2, 2, 16, 3, false), "colour type 3 at 16 bits is no PNG format"},
      {"zero width", png(0, 2, 8, 6, false), "is no picture's"},
      {"interlace method 2", [&] { std::string b = good; b[28] = 2; return b; }(), "interlace method"},
  };
  for (const Broken& row : broken) {
    SCOPED_TRACE(row.label);
    std::string problem;
    EXPECT_FALSE(onefile::ReadPngLayout(row.bytes, &problem));
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
  }
}

TEST(UntrustedInput, APayloadPackedUncheckedIsStillReadWithinTheCaps) {
  // --payload-unchecked skips the name rule, not the bounds: cached mode decodes the
  // names for its check table, and one that never ends stops at the cap of all names.
  const fs::path dir = Scratch();
  std::string archive = onefile::BuildArchive({{"app.dll", {}, "x", true, {}}});
  archive.resize(archive.size() - 2);
  archive += std::string(2 * (onefile::kMaxArchiveNameUnits + 1), 'n');
  WriteFile(dir / "endless.payload", onefile::WrapFrame(onefile::CompressArchive(archive, {})));
  RunResult result = Pack({"build", "--payload-unchecked", (dir / "endless.payload").string(), "--cache", "--output",
                           (dir / "app.exe").string()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("name units, more than onefile-pack reads"), std::string::npos) << result.err;
  ExpectOneCleanLine(result, (dir / "endless.payload").string());
}
