// The packer's command line: one table of options drives the parsing, the --help text
// and the test that the manual names every option.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/inputs.h"
#include "packer/payload_writer.h"
#include "packer/product_defaults.h"

namespace onefile {

// What one command line asks for, once parsed and checked as a whole.
struct Options {
  std::string command;  // build, payload, list or icon
  bool have_main = false;
  Inputs inputs;
  std::string output;
  GivenProduct product;
  std::string icon;
  std::string kit;
  std::string payload;
  bool check_payload = true;
  bool sweep = true;
  bool error_dialog = true;  // false: --no-error-dialog
  bool console = false;
  bool uac_admin = false;
  std::string manifest;     // --manifest FILE
  std::string splash;       // --splash FILE
  int splash_timeout = 0;   // --splash-timeout; 0: not given
  std::string target_spec;  // --target-dir or --cache; empty: the default
  CompressOptions compress;
  std::string list_file;
  bool strict = false;                        // --strict: a missing DLL refuses the build
  std::vector<std::filesystem::path> deps_from;  // --deps-from DIR, in order
  bool quiet = false;                         // --quiet: no line for a successful build
};

// The commands an option belongs to, as bits.
inline constexpr unsigned kForBuild = 1, kForPayload = 2, kForIcon = 4;

// One option as the user types it: --name VALUE, --name=VALUE, or --name alone when it
// takes no value.
struct OptionInfo {
  std::string_view name;   // with its "--"
  std::string_view value;  // what its value is called in the help; empty: it takes none
  unsigned commands = 0;   // kForBuild, kForPayload, kForIcon
  bool for_tests = false;  // kept out of --help (the manual names it)
  std::string_view help;   // lines of the help text, "\n" between them
  void (*apply)(Options& options, const std::string& value) = nullptr;
};

// Every option, in the order --help lists them.
const std::vector<OptionInfo>& PackerOptions();

// The whole --help text: the synopsis, the commands, every option not meant for tests,
// and the exit codes.
std::string HelpText();

// True when args (without the program's name) ask for the help: "help", "-h" or
// "--help" first, or "-h" or "--help" among a command's arguments.
bool AsksForHelp(const std::vector<std::string>& args);

// The command line args (without the program's name) as Options. InputError, naming
// the option and the input, for anything wrong: an unknown command or option (with
// the nearest known one as a suggestion), an option of another command, a missing or
// unwanted value, a value out of range, options that do not go together, or what a
// command needs and does not have.
Options ParseCommandLine(const std::vector<std::string>& args);

// The known word nearest to typed (at most a third of its letters different, at least
// two allowed), for "did you mean"; nothing when none is that near.
std::optional<std::string> Nearest(std::string_view typed, const std::vector<std::string>& known);

}  // namespace onefile
