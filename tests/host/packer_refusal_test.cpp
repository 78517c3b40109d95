// onefile-pack refuses bad input with one line naming the file, exit code 1, and no
// output written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer_test_support.h"

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::ReadFile;
using packer_test::Scratch;
using packer_test::TestDll;
using packer_test::WriteFile;

namespace {

// Places the test writes its inputs; "@DIR@" in a case's arguments and message becomes the scratch
// folder, "@APP@" the good DLL.
std::vector<std::string> Expand(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> out;
  for (std::string arg : args) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"@DIR@", dir.string()}, {"@APP@", TestDll("app").string()}}) {
      for (std::size_t at; (at = arg.find(key)) != std::string::npos;) arg.replace(at, key.size(), value);
    }
    out.push_back(arg);
  }
  return out;
}

// Small broken variants of the good DLL, each showing one fault of the main entry.
void MakeInputs(const fs::path& dir) {
  WriteFile(dir / "data.txt", "data");
  WriteFile(dir / "notes.txt", "not a library\n");
  WriteFile(dir / "notes.png", "not a picture\n");
  std::string dll = ReadFile(TestDll("app"));
  std::size_t pe = static_cast<unsigned char>(dll[0x3C]) | static_cast<unsigned char>(dll[0x3D]) << 8;
  std::string i386 = dll;
  i386[pe + 4] = '\x4c';  // IMAGE_FILE_MACHINE_I386
  i386[pe + 5] = '\x01';
  WriteFile(dir / "i386.dll", i386);
  std::string not_dll = dll;
  not_dll[pe + 23] = static_cast<char>(not_dll[pe + 23] & ~0x20);  // clears IMAGE_FILE_DLL
  WriteFile(dir / "program.dll", not_dll);
  WriteFile(dir / "no_run_code.dll", ReadFile(TestDll("no_run_code")));
  // Programs that the launcher could not start as they are.
  std::string exe = ReadFile(TestDll("program"));
  std::size_t exe_pe = static_cast<unsigned char>(exe[0x3C]) | static_cast<unsigned char>(exe[0x3D]) << 8;
  std::size_t optional = exe_pe + 24;
  std::string i386_exe = exe;
  i386_exe[exe_pe + 4] = '\x4c';
  i386_exe[exe_pe + 5] = '\x01';
  WriteFile(dir / "i386.exe", i386_exe);
  std::string native = exe;
  native[optional + 68] = 1;  // IMAGE_SUBSYSTEM_NATIVE: a driver, no Windows program
  WriteFile(dir / "driver.exe", native);
  WriteFile(dir / "program.bin", exe);
  // A .NET header whose flags say IL only: the data directory of index 14 points at the
  // start of the first section, whose bytes there become that header.
  std::string managed = exe;
  std::size_t table = optional + (static_cast<unsigned char>(exe[exe_pe + 20]) | static_cast<unsigned char>(exe[exe_pe + 21]) << 8);
  auto le32 = [&](std::size_t at) { return packer_test::Le(exe, at, 4); };
  auto put32 = [&](std::size_t at, std::uint32_t value) { packer_test::PutLe(managed, at, value, 4); };
  std::uint32_t first_rva = le32(table + 12), first_raw = le32(table + 20);
  put32(optional + 112 + 8 * 14, first_rva);
  put32(optional + 116 + 8 * 14, 72);
  put32(first_raw, 72);       // cb
  put32(first_raw + 16, 1);   // COMIMAGE_FLAGS_ILONLY
  WriteFile(dir / "managed.exe", managed);
  // The default icon whose first image is said to lie past the file's end.
  std::string ico = ReadFile(fs::path(ONEFILE_SOURCE_DIR) / "resources" / "default-icon.ico");
  packer_test::PutLe(ico, 6 + 12, static_cast<std::uint32_t>(ico.size()), 4);
  WriteFile(dir / "outside.ico", ico);
  WriteFile(dir / "tree" / "Data.txt", "x");
  WriteFile(dir / "tree" / "sub" / "data.txt", "y");
}

struct RefusalCase {
  const char* label;
  std::vector<std::string> args;  // after "build --output @DIR@/out.exe"
  const char* message;            // part of the one line on stderr
};

static const RefusalCase kRefusals[] = {
    // The main entry must be a library the launcher can load and call.
    {"main is text", {"--main", "@DIR@/notes.txt"}, "notes.txt: main entry is not a Windows executable file"},
    {"main is 32-bit", {"--main", "@DIR@/i386.dll"}, "i386.dll: main entry is not a 64-bit x86-64 (PE32+) image"},
    {"main is no DLL", {"--main", "@DIR@/program.dll"}, "program.dll: main entry is not a DLL"},
    {"main lacks run_code", {"--main", "@DIR@/no_run_code.dll"}, "no_run_code.dll: main entry does not export run_code"},
    // A program as main entry must be one the launcher can start on 64-bit Windows.
    {"program is 32-bit", {"--main", "@DIR@/i386.exe"}, "i386.exe: main entry is not a 64-bit x86-64 (PE32+) image"},
    {"program for no Windows subsystem", {"--main", "@DIR@/driver.exe"}, "driver.exe: main entry is a program for subsystem 1"},
    {"program of IL only", {"--main", "@DIR@/managed.exe"}, "managed.exe: main entry is a .NET assembly of IL only"},
    // Unpacked under a name without .exe, a program is more likely a damaged DLL.
    {"program not named .exe", {"--main", "@DIR@/program.bin"}, "program.bin: main entry is not a DLL, and a program"},
    {"program renamed away from .exe", {"--main", "@DIR@/program.bin=tool.dat"}, "must be named *.exe (it is \"tool.dat\")"},
    // Nothing to run.
    {"no main entry", {"--add", "@DIR@/data.txt"}, "nothing to pack"},
    // One wording for one fault, naming the option and the input.
    {"missing file", {"--main", "@APP@", "--add", "@DIR@/absent.txt"}, ": --add @DIR@/absent.txt: no such file\n"},
    {"missing main entry", {"--main", "@DIR@/absent.dll"}, ": --main @DIR@/absent.dll: no such file\n"},
    {"folder as main entry", {"--main", "@DIR@/tree"}, ": --main @DIR@/tree: is a folder, not a file\n"},
    {"folder added", {"--main", "@APP@", "--add", "@DIR@/tree"}, ": --add @DIR@/tree: is a folder, not a file\n"},
    {"missing folder", {"--main", "@APP@", "--dir", "@DIR@/absent"}, ": --dir @DIR@/absent: no such folder\n"},
    {"file as folder", {"--main", "@APP@", "--dir", "@DIR@/data.txt"}, ": --dir @DIR@/data.txt: is a file, not a folder\n"},
    {"missing icon", {"--main", "@APP@", "--icon", "@DIR@/absent.ico"}, ": --icon @DIR@/absent.ico: no such file\n"},
    {"folder as icon", {"--main", "@APP@", "--icon", "@DIR@/tree"}, ": --icon @DIR@/tree: is a folder, not a file\n"},
    {"missing splash", {"--main", "@APP@", "--splash", "@DIR@/absent.png"}, ": --splash @DIR@/absent.png: no such file\n"},
    {"missing manifest", {"--main", "@APP@", "--manifest", "@DIR@/absent.xml"}, ": --manifest @DIR@/absent.xml: no such file\n"},
    {"missing payload", {"--payload", "@DIR@/absent.payload"}, ": --payload @DIR@/absent.payload: no such file\n"},
    {"text named .png as icon", {"--main", "@APP@", "--icon", "@DIR@/notes.png"}, ": --icon @DIR@/notes.png: is not a PNG or ICO image\n"},
    // Names that are not a relative path inside the target directory.
    {"absolute", {"--main", "@APP@", "--add", "@DIR@/data.txt=\\data.txt"}, "entry name \"\\data.txt\" is absolute"},
    {"drive", {"--main", "@APP@", "--add", "@DIR@/data.txt=C:data.txt"},
     ": --add @DIR@/data.txt: entry name \"C:data.txt\" holds a colon (:), which no Windows file name may\n"},
    {"colon (stream)", {"--main", "@APP@", "--add", "@DIR@/data.txt=data.txt:hidden"},
     "entry name \"data.txt:hidden\" holds a colon (:), which no Windows file name may\n"},
    {"dot component", {"--main", "@APP@", "--add", "@DIR@/data.txt=a\\.\\data.txt"}, "\".\" or \"..\" component"},
    {"dot-dot escapes", {"--main", "@APP@", "--add", "@DIR@/data.txt=..\\data.txt"}, "\".\" or \"..\" component"},
    {"empty component", {"--main", "@APP@", "--add", "@DIR@/data.txt=a\\\\data.txt"}, "empty path component"},
    {"trailing separator", {"--main", "@APP@", "--add", "@DIR@/data.txt=dir\\"}, "empty path component"},
    // Windows strips these, so the file would get another name than the archive says.
    {"trailing dot", {"--main", "@APP@", "--add", "@DIR@/data.txt=data."}, "ends with a dot or space"},
    {"trailing space in a directory", {"--main", "@APP@", "--add", "@DIR@/data.txt=dir \\data.txt"}, "ends with a dot or space"},
    // Characters that CreateFileW refuses.
    {"less-than", {"--main", "@APP@", "--add", "@DIR@/data.txt=a<b"}, "'<'"},
    {"pipe", {"--main", "@APP@", "--add", "@DIR@/data.txt=a|b"}, "'|'"},
    {"question mark", {"--main", "@APP@", "--add", "@DIR@/data.txt=a?b"}, "'?'"},
    {"star", {"--main", "@APP@", "--add", "@DIR@/data.txt=a*b"}, "'*'"},
    {"quote", {"--main", "@APP@", "--add", "@DIR@/data.txt=a\"b"}, "'\"'"},
    {"forward slash", {"--main", "@APP@", "--add", "@DIR@/data.txt=a/b"}, "'/'"},
    {"control character", {"--main", "@APP@", "--add", "@DIR@/data.txt=a\tb"}, "control character"},
    // Device names open a device, with or without an extension, in any directory.
    {"CON", {"--main", "@APP@", "--add", "@DIR@/data.txt=CON"}, "reserved device name \"CON\""},
    {"nul with extension", {"--main", "@APP@", "--add", "@DIR@/data.txt=nul.txt"}, "reserved device name \"nul.txt\""},
    {"COM9 as directory", {"--main", "@APP@", "--add", "@DIR@/data.txt=lib\\COM9\\x.dll"}, "reserved device name \"COM9\""},
    {"lpt1 space extension", {"--main", "@APP@", "--add", "@DIR@/data.txt=lpt1 .log"}, "reserved device name"},
    {"main renamed to a device", {"--main", "@APP@=aux.dll"}, "reserved device name \"aux.dll\""},
    // The console's devices: the launcher could never write them as files.
    {"CONIN$", {"--main", "@APP@", "--add", "@DIR@/data.txt=CONIN$"}, "reserved device name \"CONIN$\""},
    {"conout$ with extension, deep", {"--main", "@APP@", "--add", "@DIR@/data.txt=a\\b\\conout$.log"},
     "reserved device name \"conout$.log\""},
    {"CoNiN$ as a folder", {"--main", "@APP@", "--add", "@DIR@/data.txt=CoNiN$\\x.txt"}, "reserved device name \"CoNiN$\""},
    // The launcher's name buffer holds 1023 units.
    {"1024 units", {"--main", "@APP@", "--add", "@DIR@/data.txt=" + std::string(1024, 'n')}, "1024 UTF-16 units long"},
    // Windows would write both to one file.
    {"case twins", {"--main", "@APP@", "--add", "@DIR@/data.txt=Read.Me", "--add", "@DIR@/notes.txt=rEAD.mE"},
     "names the same file on Windows as"},
    {"non-ASCII case twins", {"--main", "@APP@", "--add", "@DIR@/data.txt=Ärger.txt", "--add", "@DIR@/notes.txt=ärger.txt"},
     "names the same file on Windows as"},
    {"exact duplicate", {"--main", "@APP@", "--add", "@DIR@/data.txt=x", "--add", "@DIR@/notes.txt=x"},
     "entry name \"x\" is packed twice"},
    {"twin of the main entry", {"--main", "@APP@", "--add", "@DIR@/data.txt=APP.DLL"}, "names the same file on Windows as"},
    {"twins across --dir and --add", {"--main", "@APP@", "--dir", "@DIR@/tree", "--add", "@DIR@/notes.txt=data.TXT"},
     "names the same file on Windows as"},
    // A file and a folder of one name: the launcher could make neither.
    {"a file where a folder must be", {"--main", "@APP@", "--add", "@DIR@/data.txt=lib", "--add", "@DIR@/notes.txt=lib\\x.txt"},
     "entry name \"lib\\x.txt\" lies in a folder \"lib\" that is packed as a file"},
    {"the same in another letter case", {"--main", "@APP@", "--dir", "@DIR@/tree", "--add", "@DIR@/notes.txt=SUB"},
     "entry name \"sub\\data.txt\" lies in a folder \"SUB\" that is packed as a file"},
    // Product settings.
    {"three-part version", {"--main", "@APP@", "--version", "1.2.3"}, "--version 1.2.3: not a dotted version"},
    {"version part too big", {"--main", "@APP@", "--version", "1.2.3.65536"}, "--version 1.2.3.65536"},
    {"icon with an image outside the file", {"--main", "@APP@", "--icon", "@DIR@/outside.ico"},
     "--icon @DIR@/outside.ico: icon image 1 (16x16) lies outside the file (a PNG picture of at least 256x256 pixels works "
     "as well)\n"},
    {"icon that is text", {"--main", "@APP@", "--icon", "@DIR@/notes.txt"}, "--icon @DIR@/notes.txt: is not a PNG or ICO image\n"},
    // A stored payload is the whole application: files beside it would be dropped.
    {"payload and main", {"--payload", "@DIR@/data.txt", "--main", "@APP@"}, "--payload takes the place of --main"},
    {"payload and add", {"--payload", "@DIR@/data.txt", "--add", "@DIR@/notes.txt"}, "--payload takes the place of"},
    // Product strings become UTF-16, and a version resource counts its length in 16 bits.
    {"company not UTF-8", {"--main", "@APP@", "--company", "Zorvel \xff"}, ": --company: is not valid UTF-8: \"Zorvel \\xFF\"\n"},
    {"description too long for the version resource",
     {"--main", "@APP@", "--description", std::string(40000, 'd')}, "too long for the version resource"},
    // Target directory specs: the launcher would fail to expand these, or put the folder
    // somewhere else than under one of the user's or the program's folders.
    {"unknown placeholder", {"--main", "@APP@", "--target-dir", "{TEMP}\\{FOLDER}"}, "unknown placeholder {FOLDER}"},
    {"empty placeholder", {"--main", "@APP@", "--target-dir", "{TEMP}\\{}"}, "unknown placeholder {}"},
    {"placeholder left open", {"--main", "@APP@", "--target-dir", "{TEMP}\\a{PID"}, "never closed"},
    {"no folder placeholder", {"--main", "@APP@", "--target-dir", "C:\\apps\\x"}, "must begin with one of the folder"},
    {"another placeholder first", {"--main", "@APP@", "--target-dir", "{PRODUCT}\\x"}, "must begin with one of the folder"},
    {"text before the folder", {"--main", "@APP@", "--target-dir", "x{TEMP}"}, "must begin with one of the folder"},
    {"program's own name first", {"--main", "@APP@", "--target-dir", "{PROGRAM}\\x"}, "must begin with one of the folder"},
    // A placeholder that expands to a whole path can only begin a spec.
    {"{PROGRAM_BASE} after {TEMP}", {"--main", "@APP@", "--target-dir", "{TEMP}\\{PROGRAM_BASE}_{PID}"},
     "--target-dir {TEMP}\\{PROGRAM_BASE}_{PID}: {PROGRAM_BASE} expands to a whole path (with its drive), so it can only "
     "begin a spec\n"},
    {"{TEMP} twice", {"--main", "@APP@", "--target-dir", "{TEMP}\\{TEMP}"}, "{TEMP} expands to a whole path"},
    {"{home} in the middle", {"--main", "@APP@", "--target-dir", "{CACHE_DIR}\\a{home}"}, "{home} expands to a whole path"},
    {"{CACHE_DIR} after text", {"--main", "@APP@", "--target-dir", "{PROGRAM_DIR}\\x\\{CACHE_DIR}"}, "{CACHE_DIR} expands"},
    {"{PROGRAM_DIR} inside", {"--main", "@APP@", "--target-dir", "{HOME}\\{PROGRAM_DIR}"}, "{PROGRAM_DIR} expands"},
    {"{PROGRAM} inside", {"--main", "@APP@", "--target-dir", "{TEMP}\\{PROGRAM}-files"}, "{PROGRAM} expands"},
    {"dot-dot component", {"--main", "@APP@", "--target-dir", "{TEMP}\\..\\x"}, "holds a \"..\" component"},
    {"dot-dot after a slash", {"--main", "@APP@", "--target-dir", "{TEMP}/../x"}, "holds a \"..\" component"},
    {"dot component", {"--main", "@APP@", "--target-dir", "{HOME}\\.\\x"}, "holds a \".\" component"},
    // The product strings are part of the path the spec makes.
    {"dot-dot made by the product", {"--main", "@APP@", "--target-dir", "{CACHE_DIR}\\{PRODUCT}", "--product", ".."},
     "holds a \"..\" component"},
    {"--cache with a dot-dot company", {"--main", "@APP@", "--cache", "--company", ".."}, "holds a \"..\" component"},
    // The launcher expands into one 4096-unit path buffer: a spec whose known text
    // outgrows it would fail at every start. A cached build adds "\" and 32 digits.
    {"spec longer than the path buffer", {"--main", "@APP@", "--target-dir", "{TEMP}\\" + std::string(4095, 'a')},
     "longer than the launcher's path buffer of 4095 units"},
    {"cached spec that only the digest's level makes too long",
     {"--main", "@APP@", "--target-dir", "{HOME}\\" + std::string(4062, 'a')}, "longer than the launcher's path buffer"},
    {"--cache with a product too long for the path", {"--main", "@APP@", "--cache", "--product", std::string(4070, 'p')},
     "longer than the launcher's path buffer"},
    {"empty spec", {"--main", "@APP@", "--target-dir", ""}, "--target-dir: the spec is empty"},
    {"both --target-dir and --cache", {"--main", "@APP@", "--target-dir", "{TEMP}\\a", "--cache"}, "give one of them once"},
};

}  // namespace

TEST(PackerRefusal, EveryCaseNamesItsReasonOnOneLineAndWritesNothing) {
  fs::path dir = Scratch();
  MakeInputs(dir);
  for (const RefusalCase& row : kRefusals) {
    SCOPED_TRACE(row.label);
    fs::path out = dir / "out.exe";
    std::vector<std::string> args = {"build", "--output", out.string()};
    for (const std::string& arg : Expand(row.args, dir)) args.push_back(arg);
    packer_test::RunResult result = Pack(args);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find(Expand({row.message}, dir)[0]), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line expected: " << result.err;
    EXPECT_EQ(result.err.compare(0, 14, "onefile-pack: "), 0) << result.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  // Nothing stray beside the output either (no partial file).
  for (const auto& item : fs::directory_iterator(dir)) {
    EXPECT_NE(item.path().filename().string().find("out.exe"), 0u) << item.path();
  }
}

TEST(PackerRefusal, OutputMustBeAnExeAndIsNotTouchedOnRefusal) {
  fs::path dir = Scratch();
  WriteFile(dir / "notes.txt", "x");
  packer_test::RunResult not_exe = Pack({"build", "--main", TestDll("app").string(), "--output", (dir / "app.bin").string()});
  EXPECT_EQ(not_exe.exit_code, 1);
  EXPECT_NE(not_exe.err.find("must end in .exe"), std::string::npos) << not_exe.err;
  EXPECT_FALSE(fs::exists(dir / "app.bin"));

  // An older output stays as it was when the new build is refused.
  WriteFile(dir / "keep.exe", "old");
  packer_test::RunResult refused =
      Pack({"build", "--main", (dir / "notes.txt").string(), "--output", (dir / "keep.exe").string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(ReadFile(dir / "keep.exe"), "old");
}
