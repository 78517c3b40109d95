// The command line as people type it: both forms of a value, every way to ask for help,
// a suggestion for a misspelt option or command, and one option table behind the
// parser, --help and the manual.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "packer/options.h"
#include "tests/host/packer_test_support.h"

namespace {

namespace fs = std::filesystem;
using packer_test::Pack;
using packer_test::RunResult;

TEST(PackerOptions, HelpAndTheManualNameEveryOptionOfTheTable) {
  const std::string help = Pack({"--help"}).out;
  const std::string manual = packer_test::ReadFile(packer_test::kSource / "docs" / "packing.md");
  ASSERT_FALSE(help.empty());
  for (const onefile::OptionInfo& option : onefile::PackerOptions()) {
    const std::string name(option.name);
    const std::regex named("`" + name + "[` =]");
    EXPECT_TRUE(std::regex_search(manual, named)) << "docs/packing.md does not name " << name;
    const bool in_help = help.find("\n  " + name + " ") != std::string::npos || help.find("\n  " + name + "\n") != std::string::npos;
    EXPECT_EQ(in_help, !option.for_tests) << name << (option.for_tests ? " is for tests but in --help" : " is not in --help");
    if (option.for_tests) {
      EXPECT_EQ(help.find(name), std::string::npos) << name;
    }
  }
}

TEST(PackerOptions, EveryWayToAskForHelpPrintsIt) {
  const std::string help = Pack({"--help"}).out;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"help"}, {"build", "-h"}, {"payload", "--help"}, {"build", "--main", "x.dll", "--help"}}) {
    RunResult asked = Pack(args);
    EXPECT_EQ(asked.exit_code, 0) << args[0];
    EXPECT_EQ(asked.out, help) << args[0];
    EXPECT_EQ(asked.err, "") << args[0];
  }
  // Nothing at all: the same text where an error goes.
  RunResult nothing = Pack({});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.err, help);
}

TEST(PackerOptions, AValueAfterAnEqualsSignIsTheSameAsTheNextArgument) {
  const fs::path dir = packer_test::Scratch();
  const fs::path app = packer_test::TestDll("app");
  fs::create_directories(dir / "spaced");
  fs::create_directories(dir / "joined");
  const std::string spaced = (dir / "spaced" / "app.exe").string(), joined = (dir / "joined" / "app.exe").string();
  RunResult a = Pack({"build", "--main", app.string(), "--product", "A=B", "--level", "3", "--output", spaced});
  RunResult b = Pack({"build", "--main=" + app.string(), "--product=A=B", "--level=3", "--output=" + joined});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(packer_test::ReadFile(spaced), packer_test::ReadFile(joined));
  // Only the first "=" ends the option's name: the product string holds the second.
  EXPECT_NE(packer_test::ReadFile(joined).find(std::string("A\0=\0B\0", 6)), std::string::npos);
}

TEST(PackerOptions, MistakesAreNamedWithTheNearestOption) {
  const std::string app = packer_test::TestDll("app").string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"build", "--consol", "--main", app}, "unknown option --consol for build; did you mean --console?"},
      {{"build", "--mian=" + app}, "unknown option --mian for build; did you mean --main?"},
      {{"build", "--target-directory", "x"}, "unknown option --target-directory for build; did you mean --target-dir?"},
      {{"build", "--zzzzzz"}, "unknown option --zzzzzz for build"},
      // Options for tests are never suggested.
      {{"build", "--payload-uncheked", "x"}, "unknown option --payload-uncheked for build"},
      {{"biuld", "--main", app}, "unknown command biuld; did you mean build?"},
      {{"lst", "x.exe"}, "unknown command lst; did you mean list?"},
      {{"build", "--console=yes"}, "--console takes no value (--console=yes)"},
      {{"build", "--main"}, "--main needs a value (FILE[=NAME])"},
      {{"payload", "--icon", "x.ico"}, "--icon belongs to build and icon, not payload"},
      {{"icon", "--main", app}, "--main belongs to build and payload, not icon"},
      {{"build", "--level=0", "--main", app}, "--level takes a number from 1 to 22, not \"0\""},
  };
  for (const Case& c : cases) {
    RunResult refused = Pack(c.args);
    EXPECT_EQ(refused.exit_code, 1) << c.error;
    EXPECT_EQ(refused.err, "onefile-pack: " + c.error + "\n");
  }
}

TEST(PackerOptions, ASuccessfulBuildSaysWhatItWroteUnlessQuiet) {
  const fs::path dir = packer_test::Scratch();
  const fs::path app = packer_test::TestDll("app");
  const std::string out = (dir / "said.exe").string(), payload = (dir / "said.payload").string();
  RunResult built = Pack({"build", "--main", app.string(), "--add", app.string() + "=more.dll", "--console", "--cache", "--output", out});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_TRUE(std::regex_match(built.out, std::regex("onefile-pack: wrote " + out +
                                                      ": [0-9.]+ KiB; 2 entries of [0-9.]+ KiB, payload [0-9.]+ KiB "
                                                      "\\([0-9.]+%\\); console, a DLL as main entry, cached mode\n")))
      << built.out;
  RunResult stored = Pack({"payload", "--main", app.string(), "--output", payload});
  EXPECT_TRUE(std::regex_match(stored.out, std::regex("onefile-pack: wrote " + payload +
                                                       ": [0-9.]+ KiB; 1 entry of [0-9.]+ KiB, payload [0-9.]+ KiB \\([0-9.]+%\\)\n")))
      << stored.out;
  RunResult from_payload = Pack({"build", "--payload", payload, "--output", out});
  EXPECT_TRUE(std::regex_match(from_payload.out, std::regex("onefile-pack: wrote " + out +
                                                             ": [0-9.]+ KiB; 1 entry of [0-9.]+ KiB, payload [0-9.]+ KiB "
                                                             "\\([0-9.]+%\\); windowed, a DLL as main entry, temporary mode\n")))
      << from_payload.out;
  for (const char* command : {"build", "payload"}) {
    RunResult quiet = Pack({command, "--quiet", "--main", app.string(), "--output", command == std::string("build") ? out : payload});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "") << command;
    EXPECT_EQ(quiet.err, "") << command;
  }
}

}  // namespace

namespace {

TEST(PackerList, NamesVersionInformationProductStringsIconSizesAndManifestIdentity) {
  const fs::path dir = packer_test::Scratch();
  const fs::path app = packer_test::TestDll("app");
  packer_test::WriteFile(dir / "own.manifest",
                         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                         "<assemblyIdentity version=\"2.0.0.0\" name='Zorvel.Tool' processorArchitecture=\"amd64\"/></assembly>");
  const std::string out = (dir / "Tool.exe").string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"--company", "Zorvel", "--product", "Tool \xC3\x84", "--version", "1.2.3.4"},
       {"version information: file 1.2.3.4, product 1.2.3.4\n", "  CompanyName: \"Zorvel\"\n",
        "  ProductName: \"Tool \xC3\x84\"\n", "  FileDescription: \"Tool \xC3\x84\"\n", "  InternalName: \"Tool\"\n",
        "icon: 7 images of 16, 24, 32, 48, 64, 128 and 256 pixels\n",
        "manifest identity: name Onefile.Launcher, version 1.0.0.0, type win32\n"}},
      {{"--manifest", (dir / "own.manifest").string(), "--description", "A tool"},
       {"version information: file 1.0.0.0, product 1.0.0.0\n", "  FileDescription: \"A tool\"\n",
        "manifest identity: name Zorvel.Tool, version 2.0.0.0, processorArchitecture amd64\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build", "--quiet", "--main", app.string(), "--output", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult built = Pack(args);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    RunResult listed = Pack({"list", out});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    for (const std::string& line : c.lines) EXPECT_NE(listed.err.find(line), std::string::npos) << line << listed.err;
    // One entry is one entry.
    EXPECT_NE(listed.out.find("\n1 entry, "), std::string::npos) << listed.out;
  }
}

}  // namespace
