// Helpers of the packer's tests (see packer_test_support.h).
#include "packer_test_support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "packer/pe_image.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

// Starts the packer, the compiler and the PE checker as child processes, and decodes the bytes
// they leave: resources, version trees, pictures and icons. Pack, CheckPe and TestDll go through
// Run, which captures a child's output in numbered files and reads them back once it has ended.
// Run's output, each test's scratch folder and the compiled DLLs share one folder per process,
// created on first use by RunRoot. The binary readers for resources, version nodes and icons build
// on Le, whose bounds check turns a field past the end into an exception.
extern char** environ;

namespace packer_test {
namespace fs = std::filesystem;

namespace {

// One folder per test process, removed when the process ends (ctest runs every test in
// a process of its own, and a package build leaves hundreds of MiB there), unless
// ONEFILE_KEEP_TEST_FILES is set for a look at what a failing test left.
class RunFolder {
 public:
  RunFolder() {
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset. mkdtemp replaces the X's in place, so
    // pattern holds the real name afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/packer-tests.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~RunFolder() {
    // Being set is enough: an empty value keeps the files too.
    if (std::getenv("ONEFILE_KEEP_TEST_FILES")) return;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path RunRoot() {
  // Created by the first call and destroyed at normal process exit, so a process that never asks
  // for it leaves no folder behind.
  static const RunFolder root;
  return root.path();
}

// The result depends on argc, so it shows how many arguments arrived: with argc 2 it is 42.
const char kAppSource[] =
    "#include <wchar.h>\n"
    "__declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* path) {\n"
    "  (void)argv; (void)path; return 40 + argc;\n"
    "}\n";
const char kNoRunCodeSource[] =
    "__declspec(dllexport) int something_else(void) { return 1; }\n";
const char kProgramSource[] = "int main(void) { return 3; }\n";

}  // namespace

// Blocks until the child ends. argv must hold at least the program, which is looked up on PATH
// when its name has no slash.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  fs::path dir = RunRoot() / "runs";
  fs::create_directories(dir);
  static int counter = 0;
  std::string stem = (dir / std::to_string(++counter)).string();
  std::string out_path = stem + ".out", err_path = stem + ".err";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& change : environment) {
    std::string name = change.substr(0, change.find('='));
    // Comparing the name together with its '=' removes only that variable: a change to TMPDIR
    // leaves TMPDIR2 alone. Since earlier entries go first, the last change to a name wins.
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& v) { return v.compare(0, name.size() + 1, name + "=") == 0; }),
              env.end());
    env.push_back(change);
  }
  // These arrays point into the strings of argv and env, so neither vector may change between here
  // and the spawn. Both arrays need the closing null pointer.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a child that reads gets end of file instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files rather than pipes, so a child that writes a lot cannot block on a full
  // pipe while the parent sits in waitpid.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  RunResult result;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of setting errno. exit_code stays -1
  // here, which no child that ran can produce.
  if (error != 0) {
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(error);
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported the shell's way: signal 11 gives 139.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

std::vector<std::string> WineEnvironment(const fs::path& prefix) {
  // The prefix comes first and Run lets later changes win, so a WINEPREFIX line in the settings
  // file would override it.
  std::vector<std::string> environment = {"WINEPREFIX=" + prefix.string()};
  std::istringstream settings(ReadFile(fs::path(ONEFILE_SOURCE_DIR) / "scripts" / "wine.env"));
  for (std::string line; std::getline(settings, line);) {
    if (!line.empty() && line[0] != '#' && line.find('=') != std::string::npos) environment.push_back(line);
  }
  return environment;
}

// The header's extern declarations give these constants external linkage; a plain namespace-scope
// const would be private to this file. They are set during start-up, so another file's global
// initializer cannot count on them and should use the macro.
const fs::path kSource = ONEFILE_SOURCE_DIR;
const fs::path kWindowsBuild = ONEFILE_WINDOWS_BUILD_DIR;

fs::path TemplatePath() { return kWindowsBuild / "launcher" / "onefile-launcher-template.exe"; }

RunResult CheckPe(const fs::path& exe, const std::vector<std::string>& more) {
  std::vector<std::string> argv = {"/usr/bin/python3", (kSource / "tests" / "host" / "check_pe.py").string(), exe.string(),
                                   "--template", TemplatePath().string()};
  argv.insert(argv.end(), more.begin(), more.end());
  return Run(argv);
}

RunResult Pack(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {ONEFILE_PACK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, environment);
}

// Call it once per test and keep the path: a second call in the same test empties the folder
// again.
fs::path Scratch() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside";
  // Parameterized tests have slashes in their names; "All/Pack.Works/3" becomes the single folder
  // "All_Pack.Works_3".
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  fs::path dir = RunRoot() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t Le(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  // Goes from the highest byte down: 34 12 gives 0x12, then 0x1234. The unsigned char cast keeps
  // bytes from 0x80 up from being sign-extended over the others.
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i) & 0xFF);
}

// Creates missing parent folders and replaces the content of an existing file.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path TestDll(const std::string& which) {
  static std::mutex lock;
  static std::map<std::string, fs::path> made;
  // Held through the compilation, so two threads asking for the same name cannot both write its
  // files.
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = made.find(which); it != made.end()) return it->second;
  fs::path dir = RunRoot() / "dlls";
  fs::create_directories(dir);
  const bool program = which == "program";
  fs::path source = dir / (which + ".c"), dll = dir / (which + (program ? ".exe" : ".dll"));
  WriteFile(source, which == "app" ? kAppSource : program ? kProgramSource : kNoRunCodeSource);
  RunResult compiled = Run({"x86_64-w64-mingw32-gcc-posix", program ? "-mconsole" : "-shared", "-O2", "-s", "-o", dll.string(),
                            source.string()});
  EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
  made[which] = dll;
  return dll;
}

// An image that does not parse, or has no .rsrc section, gives an empty list.
std::vector<Resource> ReadResources(const std::string& image) {
  std::vector<Resource> out;
  auto pe = onefile::ParsePeImage(image);
  if (!pe) return out;
  const onefile::PeSection* rsrc = nullptr;
  for (const auto& section : pe->sections) {
    if (section.name == ".rsrc") rsrc = &section;
  }
  if (!rsrc) return out;
  std::string data = image.substr(rsrc->raw_offset, rsrc->raw_size);
  // Three levels: type, id, language; offsets with the high bit lead to subdirectories.
  auto entries = [&](std::uint32_t at) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
    // A directory has a 16-byte header with its counts of named and numeric entries at 12 and 14,
    // then 8 bytes per entry: the id and an offset from the start of the section.
    std::uint32_t count = Le(data, at + 12, 2) + Le(data, at + 14, 2);
    for (std::uint32_t i = 0; i < count; ++i) list.push_back({Le(data, at + 16 + 8 * i, 4), Le(data, at + 20 + 8 * i, 4)});
    return list;
  };
  for (auto [type, type_dir] : entries(0)) {
    for (auto [id, id_dir] : entries(type_dir & 0x7FFFFFFF)) {
      for (auto [language, leaf] : entries(id_dir & 0x7FFFFFFF)) {
        // A language entry leads to a data record, not a directory. Its address is relative to the
        // loaded image, so the section's own address is taken off: 0x5120 in a section at 0x5000
        // is offset 0x120 in data.
        std::uint32_t rva = Le(data, leaf, 4), size = Le(data, leaf + 4, 4);
        out.push_back({type, id, language, data.substr(rva - rsrc->virtual_address, size)});
      }
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t code = units[i];
    // Joins a surrogate pair and consumes its second unit: D83D DE42 gives 0x10000 + 0xF400 +
    // 0x242 = 0x1F642, which the last branch writes as F0 9F 99 82.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size()) code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out += {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
      out += {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
              static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | code >> 18), static_cast<char>(0x80 | (code >> 12 & 0x3F)),
              static_cast<char>(0x80 | (code >> 6 & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
  }
  return out;
}

namespace {

// Reads up to a zero unit or limit, and leaves at behind the last unit read, the zero included.
std::u16string ReadUnits(const std::string& bytes, std::size_t& at, std::size_t limit) {
  std::u16string units;
  while (at + 2 <= limit) {
    char16_t unit = static_cast<char16_t>(Le(bytes, at, 2));
    at += 2;
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

// A node is three 16-bit fields (length, value length, type), a zero-ended key, the value and the
// children, and its length covers all of them. Padding is computed from the start of bytes, so
// bytes must begin at the root node.
VersionNode ParseNode(const std::string& bytes, std::size_t start) {
  VersionNode node;
  std::size_t length = Le(bytes, start, 2), value_length = Le(bytes, start + 2, 2);
  node.text = Le(bytes, start + 4, 2) == 1;
  std::size_t end = start + length, at = start + 6;
  node.key = Utf16ToUtf8(ReadUnits(bytes, at, end));
  // Rounds up to a multiple of 4: the key "Var" in a node at 0 ends at 14, so its value starts at
  // 16.
  at = (at + 3) & ~std::size_t{3};
  if (node.text) {
    // Text values are measured in UTF-16 units, binary ones in bytes.
    std::size_t value_end = at + 2 * value_length;
    node.value = Utf16ToUtf8(ReadUnits(bytes, at, value_end));
    at = value_end;
  } else {
    node.value = bytes.substr(at, value_length);
    at += value_length;
  }
  at = (at + 3) & ~std::size_t{3};
  while (at + 6 <= end) {
    std::size_t child_length = Le(bytes, at, 2);
    // A zero length would leave at where it is and the loop would never end.
    if (child_length == 0) break;
    node.children.push_back(ParseNode(bytes, at));
    at = (at + child_length + 3) & ~std::size_t{3};
  }
  return node;
}

}  // namespace

VersionNode ParseVersionInfo(const std::string& bytes) { return ParseNode(bytes, 0); }

std::string GradientPng(int width, int height) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // The divisor is at least 1, so a picture one pixel wide or high does not divide by zero. At
      // width 5, x = 2 gives red 128 and blue 127.
      p[0] = static_cast<unsigned char>(255 - 255 * x / std::max(1, width - 1));
      p[1] = 0;
      p[2] = static_cast<unsigned char>(255 * x / std::max(1, width - 1));
      p[3] = static_cast<unsigned char>(255 - 127 * y / std::max(1, height - 1));
    }
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
      &png, width, height, 4, rgba.data(), width * 4);
  return png;
}

Picture DecodePng(const std::string& png) {
  Picture picture;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds; channels only receives the file's own
  // count.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()),
                                                &picture.width, &picture.height, &channels, 4);
  if (!pixels) return {};
  picture.rgba.assign(pixels, pixels + static_cast<std::size_t>(picture.width) * picture.height * 4);
  stbi_image_free(pixels);
  return picture;
}

// Entries of 16 bytes follow a 6-byte header, with the image's length at 8 and its offset at 12.
// Only the width is compared, and the first match wins.
std::string IconImage(const std::string& ico, unsigned size) {
  if (ico.size() < 6) return "";
  for (std::uint32_t i = 0, count = Le(ico, 4, 2); i < count; ++i) {
    std::size_t entry = 6 + 16 * i;
    // The width has a single byte, in which 0 stands for 256.
    unsigned width = Le(ico, entry, 1) ? Le(ico, entry, 1) : 256;
    if (width == size) return ico.substr(Le(ico, entry + 12, 4), Le(ico, entry + 8, 4));
  }
  return "";
}

}  // namespace packer_test
