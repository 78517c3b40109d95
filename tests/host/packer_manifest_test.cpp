// The manifest a launcher carries: the kit's with the execution level --uac-admin asks
// for, or the application's own (--manifest) byte for byte, checked from outside with
// python3-pefile and Python's XML parser (check_pe.py); manifests that are no manifest
// refused with one line before anything is written; and both kinds run under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packer_test_support.h"

namespace fs = std::filesystem;
using namespace packer_test;

namespace {

// Widens each byte to one UTF-16 unit by adding a zero byte, which is right for ASCII only: a
// UTF-8 sequence of two bytes would turn into two wrong characters. The byte order mark comes
// first, so n characters give 2 + 2n bytes.
std::string Utf16WithBom(const std::string& ascii, bool little) {
  std::string bytes = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  for (char c : ascii) {
    // The braces matter: they build a string of exactly these two chars, while std::string(c,
    // '\0') would mean c copies of NUL. For '<' (0x3C) this appends 3C 00 in little-endian order
    // and 00 3C in big-endian.
    bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return bytes;
}

// A manifest as an application ships one: its own identity, DPI awareness, and a level.
std::string OwnManifest(const std::string& level, const std::string& encoding = "UTF-8") {
  // The encoding argument changes only what the declaration says, not the bytes returned. A caller
  // that passes "UTF-16" has to convert the result with Utf16WithBom, or the declaration and the
  // bytes disagree.
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\" standalone=\"yes\"?>\n"
         "<!-- the application's own -->\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
         "  <assemblyIdentity type=\"win32\" name=\"Zorvel.Tool\" version=\"2.0.0.0\"/>\n"
         "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>\n"
         "    <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n"
         "  </windowsSettings></application>\n"
         "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
         "    <requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>\n"
         "  </requestedPrivileges></security></trustInfo>\n"
         "</assembly>\n";
}

// Comment text of length bytes that no single byte dominates (a parser may take a file
// made mostly of one byte for a damaged one).
std::string Filler(std::size_t length) {
  std::string text;
  // Cycling through a to z also keeps hyphens out, so the text can stand inside an XML comment,
  // where "--" is not allowed. The exact length matters to the size limit cases.
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// A whole document in one self-closing element, with no XML declaration and no execution level.
// Cases can therefore put a declaration or comment before it, or text after it, and know that the
// addition alone decides the outcome.
const std::string kMinimal = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>";

// Returns the path where the launcher should be, whether or not the packer succeeded, and asserts
// nothing itself. Callers pass result to check the exit code; the refusal tests use the path to
// show that no file appeared.
fs::path Build(const fs::path& dir, const std::string& name, const std::vector<std::string>& more, RunResult* result = nullptr) {
  fs::path exe = dir / (name + ".exe");
  std::vector<std::string> args = {"build", "--main", TestDll("app").string(), "--output", exe.string(), "--level", "3"};
  args.insert(args.end(), more.begin(), more.end());
  RunResult packed = Pack(args);
  if (result) *result = packed;
  return exe;
}

// Takes the level from the text that list writes to stderr, not stdout: whatever follows the 17
// characters of "execution level: " up to the end of that line. A missing line gives "(no line)",
// which equals no expected level, so the comparison fails with a readable value.
std::string ListedLevel(const fs::path& exe) {
  RunResult listed = Pack({"list", exe.string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  std::size_t at = listed.err.find("execution level: ");
  if (at == std::string::npos) return "(no line)";
  return listed.err.substr(at + 17, listed.err.find('\n', at) - at - 17);
}

}  // namespace

TEST(LauncherManifest, EachBuildCarriesTheManifestAndLevelItAsksFor) {
  fs::path dir = Scratch();
  const std::string kit = ReadFile(kSource / "resources" / "app.manifest");
  std::string admin = kit;
  // The 17 characters replaced are level="asInvoker" with its quotes. If the kit's manifest stops
  // spelling it this way, find returns npos and replace throws, so the test cannot go on with an
  // unchanged copy.
  admin.replace(admin.find("level=\"asInvoker\""), 17, "level=\"requireAdministrator\"");
  WriteFile(dir / "own.manifest", OwnManifest("highestAvailable"));
  WriteFile(dir / "utf16.manifest", Utf16WithBom(OwnManifest("requireAdministrator", "UTF-16"), true));
  WriteFile(dir / "none.manifest", kMinimal);
  // This file is never given to the packer. It is the expected result of --uac-admin, made
  // independently here, so the case also proves that nothing but the level differs from the kit's
  // manifest.
  WriteFile(dir / "kit-admin.manifest", admin);
  struct Case {
    const char* label;
    std::vector<std::string> options;
    fs::path manifest;     // the bytes the resource must be
    const char* level;     // as check_pe.py's XML parser and list see it
    // Differs from level only where the manifest names none: check_pe.py is told "none", while
    // list prints a phrase.
    const char* listed;
  };
  // For the --manifest rows the same file is both the input and the expected resource, which is
  // how a re-encoded or reformatted manifest would show up.
  const std::vector<Case> cases = {
      {"the kit's, unchanged", {}, kSource / "resources" / "app.manifest", "asInvoker", "asInvoker"},
      {"--uac-admin", {"--uac-admin"}, dir / "kit-admin.manifest", "requireAdministrator", "requireAdministrator"},
      {"--manifest, UTF-8", {"--manifest", (dir / "own.manifest").string()}, dir / "own.manifest", "highestAvailable",
       "highestAvailable"},
      {"--manifest, UTF-16", {"--manifest", (dir / "utf16.manifest").string()}, dir / "utf16.manifest",
       "requireAdministrator", "requireAdministrator"},
      {"--manifest naming no level", {"--manifest", (dir / "none.manifest").string()}, dir / "none.manifest", "none",
       "none named in the manifest"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult packed;
    fs::path exe = Build(dir, "case" + std::to_string(index++), c.options, &packed);
    // Has to stop the test on failure, since the checks below read the launcher that this build
    // should have written.
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    RunResult checked = CheckPe(exe, {"--manifest", c.manifest.string(), "--execution-level", c.level});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_EQ(ListedLevel(exe), c.listed);
  }
}

TEST(LauncherManifest, ManifestsThatAreNoManifestAreRefusedWithOneLine) {
  fs::path dir = Scratch();
  const std::string ns = "xmlns=\"urn:schemas-microsoft-com:asm.v1\"";
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;  // a part of the one line
  };
  const std::vector<Case> cases = {
      {"empty", "", "no root element"},
      {"plain text", "DPI aware, please", "text before the root element"},
      {"unclosed element", "<assembly " + ns + "><trustInfo></assembly>", "closes trustInfo"},
      {"never closed", "<assembly " + ns + ">", "not closed"},
      {"two roots", "<assembly " + ns + "/><assembly " + ns + "/>", "more than one root"},
      {"text after the root", kMinimal + "x", "text after it"},
      {"attribute twice", "<assembly " + ns + " a=\"1\" a=\"2\"/>", "the attribute a twice"},
      {"unquoted attribute", "<assembly " + ns + " manifestVersion=1.0/>", "without quotes"},
      {"unknown entity", "<assembly " + ns + "><x>&nbsp;</x></assembly>", "entity reference"},
      {"bare ampersand", "<assembly " + ns + "><x>a & b</x></assembly>", "starts no reference"},
      {"reference to NUL", "<assembly " + ns + "><x>&#0;</x></assembly>", "does not allow"},
      {"control character", "<assembly " + ns + "><x>\x01</x></assembly>", "control character"},
      {"comment with --", "<!-- a -- b -->" + kMinimal, "inside a comment"},
      {"undeclared prefix", "<assembly " + ns + "><q:x/></assembly>", "prefix q is not declared"},
      {"DOCTYPE with entities",
       "<!DOCTYPE assembly [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<assembly " + ns + ">&b;</assembly>",
       "DOCTYPE"},
      {"root in no namespace", "<assembly manifestVersion=\"1.0\"/>", "assembly in no namespace"},
      {"root in another namespace", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v3\"/>",
       "in urn:schemas-microsoft-com:asm.v3, not assembly"},
      {"another root", "<application " + ns + "/>", "the root element is application"},
      {"not UTF-8", "<assembly " + ns + "><x>\xC3\x28</x></assembly>", "not UTF-8"},
      {"UTF-16 with half a unit", Utf16WithBom(kMinimal, true) + "x", "not UTF-8"},
      {"UTF-16 declared UTF-8", Utf16WithBom("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + kMinimal, true),
       "declares UTF-8 but is UTF-16"},
      {"declared Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kMinimal, "declares ISO-8859-1"},
      // The declaration is read, not skipped: Windows refuses the manifest otherwise.
      {"an empty declaration", "<?xml ?>" + kMinimal, "the XML declaration has no version"},
      {"standalone neither yes nor no", "<?xml version=\"1.0\" standalone=\"maybe\"?>" + kMinimal,
       "standalone is \"maybe\", not yes or no"},
      {"version 2.0", "<?xml version=\"2.0\"?>" + kMinimal, "version is \"2.0\", not 1.0"},
      {"no version first", "<?xml encoding=\"UTF-8\" version=\"1.0\"?>" + kMinimal, "begins with encoding, not with its version"},
      {"out of order", "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>" + kMinimal, "twice or out of order"},
      {"an unknown setting", "<?xml version=\"1.0\" speed=\"fast\"?>" + kMinimal, "holds speed, which is none of"},
      {"an unquoted setting", "<?xml version=1.0?>" + kMinimal, "is not quoted"},
      {"settings without a space", "<?xml version=\"1.0\"encoding=\"UTF-8\"?>" + kMinimal, "needs a space"},
      {"larger than 64 KiB", kMinimal + "<!--" + Filler(65536 - kMinimal.size() - 6) + "-->",
       "65537 bytes, more than a manifest's 65536"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path file = dir / ("bad" + std::to_string(index++) + ".manifest");
    WriteFile(file, c.bytes);
    RunResult packed;
    fs::path exe = Build(dir, "refused", {"--manifest", file.string()}, &packed);
    EXPECT_EQ(packed.exit_code, 1);
    EXPECT_EQ(packed.err.rfind("onefile-pack: --manifest " + file.string() + ": ", 0), 0u) << packed.err;
    EXPECT_NE(packed.err.find(c.reason), std::string::npos) << packed.err;
    EXPECT_EQ(packed.err.find('\n'), packed.err.size() - 1) << "not one line: " << packed.err;
    EXPECT_FALSE(fs::exists(exe));
  }
  // Refused before any work too: the two options together, and a file that is not there.
  struct Refusal {
    std::vector<std::string> options;
    const char* reason;
  };
  WriteFile(dir / "good.manifest", kMinimal);
  for (const Refusal& r : {Refusal{{"--uac-admin", "--manifest", (dir / "good.manifest").string()}, "--uac-admin"},
                           Refusal{{"--manifest", (dir / "missing.manifest").string()}, "missing.manifest"},
                           Refusal{{"--manifest", (dir / "good.manifest").string(), "--manifest",
                                    (dir / "good.manifest").string()}, "twice"}}) {
    SCOPED_TRACE(r.reason);
    RunResult packed;
    fs::path exe = Build(dir, "refused", r.options, &packed);
    EXPECT_EQ(packed.exit_code, 1) << packed.err;
    EXPECT_NE(packed.err.find(r.reason), std::string::npos) << packed.err;
    EXPECT_FALSE(fs::exists(exe));
  }
}

TEST(LauncherManifest, WellFormedManifestsInEveryShapeAreTaken) {
  fs::path dir = Scratch();
  const std::string ns = "xmlns=\"urn:schemas-microsoft-com:asm.v1\"";
  struct Case {
    const char* label;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a prefixed root", "<asm:assembly xmlns:asm=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                          "<asm:assemblyIdentity name=\"x\"/></asm:assembly>"},
      {"a byte order mark and CRLF", "\xEF\xBB\xBF<?xml version='1.0'?>\r\n" + kMinimal + "\r\n"},
      {"UTF-16 big-endian", Utf16WithBom(kMinimal, false)},
      {"comments, a processing instruction, CDATA and references",
       "<!-- before --><?app keep?><assembly " + ns + " note='a &quot;b&quot; &#x41;&#66;'>"
       "<![CDATA[<not markup> & ]]><x>&lt;&amp;&gt;&apos;</x><!-- in --></assembly><!-- after -->\n"},
      {"non-ASCII names and text", "<assembly " + ns + "><grüße>Zörvel</grüße></assembly>"},
      {"exactly 64 KiB", kMinimal + "<!--" + Filler(65536 - kMinimal.size() - 7) + "-->"},
      {"UTF-16 declared so", Utf16WithBom("<?xml version=\"1.0\" encoding=\"utf-16\"?>" + kMinimal, true)},
      {"every declaration setting, spaced", "<?xml  version = '1.0'\tencoding=\"UTF-8\" standalone='no' ?>\n" + kMinimal},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path file = dir / ("good" + std::to_string(index) + ".manifest");
    WriteFile(file, c.bytes);
    RunResult packed;
    fs::path exe = Build(dir, "good" + std::to_string(index++), {"--manifest", file.string()}, &packed);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    RunResult checked = CheckPe(exe, {"--manifest", file.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
  }
}

// Wine has no UAC: a launcher asking for administrator rights starts as any other, as
// does one with the application's own manifest, which Wine's loader reads.
TEST(LauncherManifest, BothKindsRunUnderWine) {
  fs::path dir = Scratch();
  WriteFile(dir / "own.manifest", OwnManifest("asInvoker"));
  const std::vector<std::vector<std::string>> builds = {{"--uac-admin"}, {"--manifest", (dir / "own.manifest").string()}};
  int index = 0;
  for (const auto& options : builds) {
    SCOPED_TRACE(options[0]);
    RunResult packed;
    fs::path exe = Build(dir, "run" + std::to_string(index++), options, &packed);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    // argc counts the program itself, so "one" and "two" make it 3 and the expected exit code 40 +
    // 3 = 43. Getting it back shows that the launcher started, ran the DLL and passed both
    // arguments on.
    RunResult ran = packer_test::Run({"wine", exe.string(), "one", "two"}, packer_test::WineEnvironment(dir / "wineprefix"));
    EXPECT_EQ(ran.exit_code, 43) << ran.out << ran.err;  // the test DLL's run_code gives 40 + argc
  }
  // Both runs use this prefix, so its server is stopped once, after the loop. WINEPREFIX selects
  // which server -k ends; it must be the same folder as in the runs.
  packer_test::Run({"wineserver", "-k"}, {"WINEPREFIX=" + (dir / "wineprefix").string()});
}
