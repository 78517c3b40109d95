// How onefile-pack reads the folder given to --dir when it holds symbolic links, as an
// ordinary Linux build leaves them: entry names are the paths the walk took, links to
// files carry their target's bytes, links to folders are walked, and loops, dangling
// links and names packed twice are refused with one line.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "packer/payload_reader.h"
#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::Scratch;
using packer_test::TestDll;
using packer_test::WriteFile;

namespace {

// One thing in a case's folder, its path relative to the case folder (DIR is always
// "app" in it, "outside" lies beside DIR). A link when link is set, else a file.
struct Node {
  const char* path;
  const char* content;  // file bytes; every file of a case has its own length
  const char* link;     // the link's target as written; "@CASE@" becomes the case folder
};

struct ShapeCase {
  const char* label;
  std::vector<Node> nodes;
  std::vector<std::string> args;  // after "payload --main @APP@ --dir @CASE@/app"
  // The entries after the main one with their sizes, when the shape packs...
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  // ...or part of the one line of refusal ("@CASE@" expanded), and a text it must lack.
  const char* message;
  const char* not_in_message;
};

Node File(const char* path, const char* content) { return {path, content, nullptr}; }
Node Link(const char* path, const char* target) { return {path, nullptr, target}; }

static const ShapeCase kShapes[] = {
    // Entry names once came from the resolved target: libx.so became a second
    // "lib\libx.so.1" and was refused as a letter-case twin of itself.
    {"file link beside its target",
     {File("app/lib/libx.so.1", "elf-1"), Link("app/lib/libx.so", "libx.so.1")},
     {},
     {{"lib\\libx.so", 5}, {"lib\\libx.so.1", 5}},
     nullptr,
     nullptr},
    // A resolved target outside DIR gave a name with ".." components.
    {"file link out of DIR",
     {File("outside/host.txt", "hostname"), Link("app/etc/hostname", "../../outside/host.txt")},
     {},
     {{"etc\\hostname", 8}},
     nullptr,
     nullptr},
    {"absolute file link",
     {File("outside/abs.txt", "abs"), Link("app/abs", "@CASE@/outside/abs.txt")},
     {},
     {{"abs", 3}},
     nullptr,
     nullptr},
    // Folder links were skipped without a word: the application lacked their files.
    {"folder link inside DIR",
     {File("app/lib/a.so", "a-so"), Link("app/lib64", "lib")},
     {},
     {{"lib64\\a.so", 4}, {"lib\\a.so", 4}},  // sorted by bytes: "6" before the backslash
     nullptr,
     nullptr},
    // Walked below the link's name, links inside it followed too.
    {"folder link out of DIR",
     {File("outside/share/doc/readme", "readme"), File("outside/icon.png", "png-bytes"),
      Link("outside/share/icon.png", "../icon.png"), Link("app/share", "../outside/share")},
     {},
     {{"share\\doc\\readme", 6}, {"share\\icon.png", 9}},
     nullptr,
     nullptr},
    // Reaching one folder twice is no loop: neither link lies inside the other's walk.
    {"two links to one folder",
     {File("outside/d/x", "xx"), Link("app/a", "../outside/d"), Link("app/b", "@CASE@/outside/d")},
     {},
     {{"a\\x", 2}, {"b\\x", 2}},
     nullptr,
     nullptr},
    // The main library reached through a link in DIR is still packed once, first.
    {"main library as a link in DIR",
     {File("app/data.txt", "data"), Link("app/app.dll", "@APP@")},
     {},
     {{"data.txt", 4}},
     nullptr,
     nullptr},
    // Following these would never end.
    {"link back to DIR", {File("app/lib/a.so", "a"), Link("app/lib/up", "..")}, {}, {}, "app/lib/up: link loop", nullptr},
    {"link to its own folder", {Link("app/self", ".")}, {}, {}, "app/self: link loop", nullptr},
    {"loop through a folder out of DIR",
     {File("outside/x/f", "f"), Link("outside/x/back", "@CASE@/app"), Link("app/ext", "../outside/x")},
     {},
     {},
     "app/ext/back: link loop",
     nullptr},
    {"links that point at each other", {Link("app/a", "b"), Link("app/b", "a")}, {}, {}, "app/a: link loop", nullptr},
    // The application would miss the file at run time.
    {"dangling file link",
     {File("app/lib/a.so", "a"), Link("app/lib/b.so", "b.so.2")},
     {},
     {},
     "app/lib/b.so: dangling link (its target \"b.so.2\" does not exist)",
     nullptr},
    {"dangling folder link", {Link("app/plugins", "../outside/plugins")}, {}, {}, "app/plugins: dangling link", nullptr},
    // Two files for one name: no letter case involved, so the case message would mislead.
    {"same name from --dir and --add",
     {File("app/data.txt", "data"), File("outside/other.txt", "other")},
     {"--add", "@CASE@/outside/other.txt=data.txt"},
     {},
     "entry name \"data.txt\" is packed twice: from --dir @CASE@/app/data.txt and from --add @CASE@/outside/other.txt",
     "letter case"},
    {"same name from two --dir",
     {File("app/lib/x.so", "x"), File("outside/lib/x.so", "xx")},
     {"--dir", "@CASE@/outside"},
     {},
     "entry name \"lib\\x.so\" is packed twice: from --dir @CASE@/app/lib/x.so and from --dir @CASE@/outside/lib/x.so",
     "letter case"},
    // A link whose name differs only in case is still a letter-case twin.
    {"link named in another case",
     {File("app/readme.txt", "readme"), Link("app/README.TXT", "readme.txt")},
     {},
     {},
     "names the same file on Windows as \"README.TXT\"",
     "packed twice"},
};

std::string Expand(std::string text, const fs::path& case_dir) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"@CASE@", case_dir.string()}, {"@APP@", TestDll("app").string()}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

void MakeShape(const ShapeCase& row, const fs::path& case_dir) {
  fs::create_directories(case_dir / "app");
  fs::create_directories(case_dir / "outside");
  for (const Node& node : row.nodes) {
    fs::path path = case_dir / node.path;
    if (node.link) {
      fs::create_directories(path.parent_path());
      fs::create_symlink(Expand(node.link, case_dir), path);
    } else {
      WriteFile(path, node.content);
    }
  }
}

}  // namespace

TEST(PackerDirLinks, EveryFolderShapeGivesItsEntriesOrItsOneLineRefusal) {
  fs::path root = Scratch();
  int number = 0;
  for (const ShapeCase& row : kShapes) {
    SCOPED_TRACE(row.label);
    fs::path case_dir = root / std::to_string(++number);
    MakeShape(row, case_dir);
    fs::path out = case_dir / "out.payload";
    std::vector<std::string> args = {"payload", "--main", TestDll("app").string(), "--dir", (case_dir / "app").string(),
                                      "--output", out.string()};
    for (const std::string& arg : row.args) args.push_back(Expand(arg, case_dir));
    packer_test::RunResult result = Pack(args);

    if (!row.message) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      if (result.exit_code != 0) continue;  // the other rows still say what they find
      std::vector<onefile::ListedEntry> listed = onefile::DecodePayload(ReadFile(out));
      std::vector<std::pair<std::string, std::uint64_t>> entries;
      for (const onefile::ListedEntry& entry : listed) entries.emplace_back(entry.name, entry.size);
      EXPECT_FALSE(entries.empty() || entries[0].first != "app.dll") << "the main entry comes first";
      if (!entries.empty()) entries.erase(entries.begin());
      EXPECT_EQ(entries, row.entries);
      continue;
    }
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find(Expand(row.message, case_dir)), std::string::npos) << result.err;
    if (row.not_in_message) {
      EXPECT_EQ(result.err.find(row.not_in_message), std::string::npos) << result.err;
    }
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line expected: " << result.err;
    EXPECT_EQ(result.err.compare(0, 14, "onefile-pack: "), 0) << result.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}
