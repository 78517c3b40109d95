// The option table and the parser over it. Each option's entry says where it belongs,
// whether it takes a value and what it does to Options; what concerns several options
// at once is checked after the whole line is read.
#include "packer/options.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "packer/errors.h"
#include "packer/files.h"
#include "packer/run_settings.h"
#include "packer/splash.h"

namespace onefile {
namespace {

constexpr unsigned kForFiles = kForBuild | kForPayload;

int ParseInt(const std::string& flag, const std::string& text, int low, int high) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high) {
    throw InputError(flag + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                     Quoted(text));
  }
  return static_cast<int>(value);
}

// An option that one line may give once, with a value that must not be empty.
void SetOnce(std::string& field, const char* flag, const std::string& value) {
  if (!field.empty()) throw InputError(std::string(flag) + " given twice");
  if (value.empty()) throw InputError(std::string(flag) + ": the file name is empty");
  field = value;
}

const std::vector<OptionInfo> kOptions = {
    {"--main", "FILE[=NAME]", kForFiles, false,
     "the application's main entry, always the first: a DLL that exports\n"
     "run_code, or a program (.exe, GUI or console), both PE32+ x86-64;\n"
     "NAME defaults to the file's name",
     [](Options& o, const std::string& v) {
       if (o.have_main) throw InputError("--main given twice");
       o.inputs.main = ParseSource(v);
       o.have_main = true;
     }},
    {"--dir", "DIR", kForFiles, false,
     "every file below DIR, named relative to DIR with \"\\\" between levels\n"
     "(a link is named as the link; a link to a folder is walked like one)",
     [](Options& o, const std::string& v) { o.inputs.dirs.push_back(v); }},
    {"--add", "SRC[=NAME]", kForFiles, false,
     "one more file; NAME defaults to the file's name\n"
     "(entries after the main one are sorted by the bytes of their UTF-8 names)",
     [](Options& o, const std::string& v) { o.inputs.adds.push_back(ParseSource(v)); }},
    {"--strict", "", kForFiles, false,
     "refuse (exit code 1) when a packed program or DLL imports a DLL that is\n"
     "neither packed where Windows will look for it nor part of Windows\n"
     "(without it, a warning names each such DLL and its importers)",
     [](Options& o, const std::string&) { o.strict = true; }},
    {"--deps-from", "DIR", kForFiles, false,
     "copy such a DLL from DIR (repeatable, searched in order) beside the main\n"
     "entry, and the DLLs it needs in turn; each added file is named",
     [](Options& o, const std::string& v) { o.deps_from.push_back(PathFromUtf8(v)); }},
    {"--payload", "FILE", kForBuild, false,
     "embed this stored payload (from onefile-pack payload) as it is,\n"
     "instead of packing files, once it decodes and checks as list checks it\n"
     "(its main entry's header tells a DLL from a program)",
     [](Options& o, const std::string& v) { SetOnce(o.payload, "--payload", v); }},
    {"--payload-unchecked", "FILE", kForBuild, true, "the same without the check, for tests of damaged payloads",
     [](Options& o, const std::string& v) {
       SetOnce(o.payload, "--payload", v);
       o.check_payload = false;
     }},
    {"--output", "FILE", kForFiles | kForIcon, false, "the file to write (for build, a name ending in .exe)",
     [](Options& o, const std::string& v) { o.output = v; }},
    {"--quiet", "", kForFiles, false, "no line saying what was written",
     [](Options& o, const std::string&) { o.quiet = true; }},
    {"--company", "TEXT", kForBuild, false, "CompanyName and {COMPANY} (default: empty)",
     [](Options& o, const std::string& v) { o.product.product.company = v; }},
    {"--product", "TEXT", kForBuild, false, "ProductName and {PRODUCT} (default: the output's name without .exe)",
     [](Options& o, const std::string& v) {
       o.product.product.product = v;
       o.product.have_product = true;
     }},
    {"--version", "A.B.C.D", kForBuild, false, "file and product version, {VERSION} (default 1.0.0.0)",
     [](Options& o, const std::string& v) { o.product.product.version = v; }},
    {"--description", "TEXT", kForBuild, false, "FileDescription (default: the product name)",
     [](Options& o, const std::string& v) {
       o.product.product.description = v;
       o.product.have_description = true;
     }},
    {"--copyright", "TEXT", kForBuild, false,
     "LegalCopyright (default: \"Copyright (C) YEAR COMPANY\", YEAR from\n"
     "SOURCE_DATE_EPOCH when set, else the current year)",
     [](Options& o, const std::string& v) {
       o.product.product.copyright = v;
       o.product.have_copyright = true;
     }},
    {"--console", "", kForBuild, false,
     "a console program (the shell waits for it, it shares the\n"
     "console and its Ctrl+C); default: a windowed (GUI) program",
     [](Options& o, const std::string&) { o.console = true; }},
    {"--icon", "FILE", kForBuild | kForIcon, false,
     "an .ico (the sizes 16, 24, 32, 48, 64, 128 and 256 it lacks are made\n"
     "from its largest image), or a PNG scaled to those sizes (default: the kit's icon)",
     [](Options& o, const std::string& v) { o.icon = v; }},
    {"--target-dir", "SPEC", kForBuild, false,
     "the path spec of the folder the launcher unpacks into (default\n"
     "\"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\"); it begins with {TEMP}, {HOME},\n"
     "{CACHE_DIR} or {PROGRAM_DIR}. Without {PID}, {TIME}, {TIME_US} and {RANDOM}\n"
     "the launcher runs in cached mode: it unpacks once into SPEC\\<payload digest>\n"
     "and later starts run the application from there, in their own process",
     [](Options& o, const std::string& v) {
       if (!o.target_spec.empty()) throw InputError("--target-dir and --cache name one folder: give one of them once");
       if (v.empty()) throw InputError("--target-dir: the spec is empty");
       o.target_spec = v;
     }},
    {"--cache", "", kForBuild, false, "cached mode in --target-dir \"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\"",
     [](Options& o, const std::string&) {
       if (!o.target_spec.empty()) throw InputError("--target-dir and --cache name one folder: give one of them once");
       o.target_spec = kCacheTargetSpec;
     }},
    {"--level", "N", kForFiles, false, "zstd level, 1 to 22 (default 19)",
     [](Options& o, const std::string& v) { o.compress.level = ParseInt("--level", v, 1, 22); }},
    {"--threads", "N", kForFiles, false, "compression threads (default: all cores); the output does not depend on it",
     [](Options& o, const std::string& v) { o.compress.threads = ParseInt("--threads", v, 1, 4096); }},
    {"--filter", "x86", kForFiles, false,
     "make the call and jump targets in x86-64 code absolute before compressing,\n"
     "which shrinks programs and DLLs; the launcher undoes it as it unpacks\n"
     "(a launcher of a release before it refuses such a payload); each image in\n"
     "the smaller of two layouts, which packs it twice more to find out;\n"
     "x86-in-place or x86-split: that layout for every image",
     [](Options& o, const std::string& v) {
       using Layout = onefile::CompressOptions::X86Layout;
       if (v == "x86") {
         o.compress.x86_layout = Layout::kSmaller;
       } else if (v == "x86-in-place" || v == "x86-split") {
         o.compress.x86_layout = v == "x86-split" ? Layout::kSplit : Layout::kInPlace;
       } else {
         throw InputError("--filter " + v + ": the one filter is x86 (x86-in-place, x86-split: one layout)");
       }
       o.compress.x86_filter = true;
     }},
    {"--kit", "DIR", kForBuild, false,
     "launcher kit prefix (DIR/lib/onefile/onefile-launcher-template.exe,\n"
     "DIR/share/onefile); else $ONEFILE_KIT, else beside this program's\n"
     "installation, else its build tree",
     [](Options& o, const std::string& v) { o.kit = v; }},
    {"--no-error-dialog", "", kForBuild, false,
     "a windowed launcher shows no message box for a fatal error where its\n"
     "standard error leads nowhere (started from Explorer); the console form never shows one",
     [](Options& o, const std::string&) {
       o.error_dialog = false;
     }},
    {"--uac-admin", "", kForBuild, false,
     "the launcher's manifest asks for administrator rights\n"
     "(requireAdministrator; default asInvoker)",
     [](Options& o, const std::string&) { o.uac_admin = true; }},
    {"--manifest", "FILE", kForBuild, false,
     "the application's own manifest instead of the kit's: UTF-8 or UTF-16\n"
     "XML whose root is assembly in urn:schemas-microsoft-com:asm.v1, at most\n"
     "64 KiB; it governs the launcher's process (and a DLL main entry's)",
     [](Options& o, const std::string& v) { SetOnce(o.manifest, "--manifest", v); }},
    {"--no-sweep", "", kForBuild, false,
     "the launcher leaves the folders that earlier runs could not remove\n"
     "(by default each start removes those of ended runs)",
     [](Options& o, const std::string&) { o.sweep = false; }},
    {"--splash", "FILE", kForBuild, false,
     "a PNG (at most 2048 pixels a side; scaled down to fit 1152x648) that\n"
     "the launcher shows from its start until the application's first window,\n"
     "the application closes it (WM_CLOSE to the window ZORVEL_ONEFILE_SPLASH\n"
     "names), it ends, or the time limit passes",
     [](Options& o, const std::string& v) { SetOnce(o.splash, "--splash", v); }},
    {"--splash-timeout", "S", kForBuild, false,
     "the splash's time limit, 1 to 3600 seconds after the application\n"
     "started (default 15)",
     [](Options& o, const std::string& v) {
       o.splash_timeout = ParseInt("--splash-timeout", v, 1, static_cast<int>(kLargestSplashTimeout));
     }},
};

const char kSynopsis[] =
    "usage: onefile-pack build (--main FILE[=NAME] [--dir DIR] [--add SRC[=NAME]]... | --payload FILE)\n"
    "                          --output OUT.exe\n"
    "                          [--company TEXT] [--product TEXT] [--version A.B.C.D]\n"
    "                          [--description TEXT] [--copyright TEXT] [--icon FILE.ico|FILE.png]\n"
    "                          [--console] [--target-dir SPEC | --cache] [--no-sweep] [--no-error-dialog]\n"
    "                          [--uac-admin | --manifest FILE] [--splash FILE.png [--splash-timeout S]]\n"
    "                          [--level N] [--threads N] [--filter x86] [--kit DIR]\n"
    "                          [--strict] [--deps-from DIR]... [--quiet]\n"
    "       onefile-pack list FILE\n"
    "       onefile-pack payload --main FILE[=NAME] [--dir DIR] [--add SRC[=NAME]]... --output FILE\n"
    "                          [--level N] [--threads N] [--filter x86] [--strict] [--deps-from DIR]...\n"
    "                          [--quiet]\n"
    "       onefile-pack icon --icon FILE.ico|FILE.png --output FILE.ico\n"
    "       onefile-pack help | --help | -h | --version\n"
    "\n"
    "build    writes a Windows launcher .exe that unpacks and runs the application\n"
    "list     prints the entries and sizes of a launcher .exe or a payload file (and, on\n"
    "         standard error, the launcher's form, splash, execution level and sweep setting)\n"
    "payload  writes only the payload that a launcher embeds\n"
    "icon     writes the .ico that build embeds for --icon (to look at a PNG's seven sizes)\n"
    "\n"
    "An option's value follows it as the next argument or after \"=\" (--main=app.dll). The\n"
    "usage above says which options each command takes.\n"
    "\n";

const char kExitCodes[] =
    "\n"
    "exit codes: 0 done; 1 bad input, nothing written: an option, an input file (--main, --dir,\n"
    "            --add, --payload, --icon, --splash, list's FILE) missing, unreadable or a folder where\n"
    "            a file belongs, or content refused or damaged; 2 the system failed: a file operation on\n"
    "            what the user did not give (the kit, temporary files, the output), or a launcher\n"
    "            template this onefile-pack does not know. Every error is one line naming its file.\n";

// The help's columns: options from the third, their text from the twenty-fourth.
constexpr std::size_t kHelpIndent = 23;

const std::vector<std::string> kCommands = {"build", "list", "payload", "icon", "help"};

unsigned CommandBit(const std::string& command) {
  return command == "build" ? kForBuild : command == "payload" ? kForPayload : kForIcon;
}

// "build", "build and payload", "build, payload and icon".
std::string CommandsOf(unsigned bits) {
  std::vector<std::string> names;
  if (bits & kForBuild) names.push_back("build");
  if (bits & kForPayload) names.push_back("payload");
  if (bits & kForIcon) names.push_back("icon");
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string WithSuggestion(std::string message, std::string_view typed, const std::vector<std::string>& known) {
  if (auto nearest = Nearest(typed, known)) message += "; did you mean " + *nearest + "?";
  return message;
}

void CheckBuildOrPayload(const Options& options) {
  if (!options.payload.empty() && (options.have_main || !options.inputs.dirs.empty() || !options.inputs.adds.empty())) {
    throw InputError("--payload takes the place of --main, --dir and --add");
  }
  if (!options.payload.empty() && options.compress.x86_filter) {
    throw InputError("--payload embeds a payload as it was written: give --filter to onefile-pack payload");
  }
  if (!options.payload.empty() && (options.strict || !options.deps_from.empty())) {
    throw InputError("--strict and --deps-from check the files being packed: give them to onefile-pack payload");
  }
  if (!options.have_main && options.payload.empty()) {
    throw InputError("nothing to pack: an application needs its main library (--main FILE)");
  }
  if (options.output.empty()) throw InputError("--output is required");
  if (options.uac_admin && !options.manifest.empty()) {
    throw InputError("--uac-admin changes the kit's manifest; with --manifest, the execution level is your manifest's");
  }
  if (options.splash_timeout != 0 && options.splash.empty()) {
    throw InputError("--splash-timeout is the time limit of a splash: give --splash FILE.png too");
  }
}

}  // namespace

const std::vector<OptionInfo>& PackerOptions() { return kOptions; }

std::string HelpText() {
  std::string text = kSynopsis;
  for (const OptionInfo& option : kOptions) {
    if (option.for_tests) continue;
    std::string head = "  " + std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value));
    std::istringstream lines{std::string(option.help)};
    bool first = true;
    for (std::string line; std::getline(lines, line); first = false) {
      std::string start = first ? head : "";
      start += std::string(start.size() < kHelpIndent ? kHelpIndent - start.size() : 1, ' ');
      text += start + line + "\n";
    }
  }
  return text + kExitCodes;
}

bool AsksForHelp(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  if (args[0] == "help" || args[0] == "-h" || args[0] == "--help") return true;
  if (args[0] == "list") return false;  // list's FILE may be named anything
  return std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
}

std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string>& known) {
  std::optional<std::string> best;
  std::size_t best_distance = std::max<std::size_t>(2, typed.size() / 3) + 1;
  for (const std::string& word : known) {
    std::size_t distance = EditDistance(typed, word);
    if (distance < best_distance) {
      best = word;
      best_distance = distance;
    }
  }
  return best;
}

Options ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) throw InputError("no command: give build, list, payload or icon (onefile-pack --help tells more)");
  Options options;
  options.command = args[0];
  if (options.command == "list") {
    if (args.size() != 2) throw InputError("list takes one FILE");
    options.list_file = args[1];
    return options;
  }
  if (options.command != "build" && options.command != "payload" && options.command != "icon") {
    throw InputError(WithSuggestion("unknown command " + options.command, options.command, kCommands));
  }
  const unsigned command = CommandBit(options.command);
  options.product.product.version = kDefaultVersion;
  std::vector<std::string> names;
  for (const OptionInfo& option : kOptions) {
    if (!option.for_tests) names.emplace_back(option.name);
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string flag = arg.substr(0, equals);
    auto option = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionInfo& o) { return o.name == flag; });
    if (option == kOptions.end()) {
      throw InputError(WithSuggestion("unknown option " + flag + " for " + options.command, flag, names));
    }
    if ((option->commands & command) == 0) {
      throw InputError(flag + " belongs to " + CommandsOf(option->commands) + ", not " + options.command);
    }
    std::string value;
    if (option->value.empty()) {
      if (equals != std::string::npos) throw InputError(flag + " takes no value (" + arg + ")");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 >= args.size()) throw InputError(flag + " needs a value (" + std::string(option->value) + ")");
      value = args[++i];
    }
    option->apply(options, value);
  }
  if (options.command == "icon") {
    if (options.icon.empty() || options.output.empty()) throw InputError("icon takes --icon FILE and --output FILE");
    return options;
  }
  CheckBuildOrPayload(options);
  return options;
}

}  // namespace onefile
