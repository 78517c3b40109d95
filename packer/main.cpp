// onefile-pack: builds a single-file Windows launcher around an application's files,
// lists what a launcher or payload holds, or writes a bare payload.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packer/entry_checks.h"
#include "packer/errors.h"
#include "packer/exe_builder.h"
#include "packer/files.h"
#include "packer/icon.h"
#include "packer/inputs.h"
#include "packer/kit.h"
#include "packer/list_command.h"
#include "packer/manifest.h"
#include "packer/splash.h"
#include "packer/payload_writer.h"
#include "packer/product_defaults.h"
#include "packer/run_settings.h"

#ifndef ONEFILE_PACK_VERSION
#define ONEFILE_PACK_VERSION "0.0.0"
#endif

namespace {

namespace fs = std::filesystem;
using onefile::InputError;
using onefile::ToolError;

const char kUsage[] =
    "usage: onefile-pack build (--main FILE[=NAME] [--dir DIR] [--add SRC[=NAME]]... | --payload FILE)\n"
    "                          --output OUT.exe\n"
    "                          [--company TEXT] [--product TEXT] [--version A.B.C.D]\n"
    "                          [--description TEXT] [--copyright TEXT] [--icon FILE.ico|FILE.png]\n"
    "                          [--console] [--target-dir SPEC | --cache] [--no-sweep]\n"
    "                          [--uac-admin | --manifest FILE] [--splash FILE.png [--splash-timeout S]]\n"
    "                          [--level N] [--threads N] [--filter x86] [--kit DIR]\n"
    "       onefile-pack list FILE\n"
    "       onefile-pack payload --main FILE[=NAME] [--dir DIR] [--add SRC[=NAME]]... --output FILE\n"
    "                          [--level N] [--threads N] [--filter x86]\n"
    "       onefile-pack icon --icon FILE.ico|FILE.png --output FILE.ico\n"
    "       onefile-pack --help | --version\n"
    "\n"
    "build    writes a Windows launcher .exe that unpacks and runs the application\n"
    "list     prints the entries and sizes of a launcher .exe or a payload file (and, on\n"
    "         standard error, the launcher's form, splash, execution level and sweep setting)\n"
    "payload  writes only the payload that a launcher embeds\n"
    "icon     writes the .ico that build embeds for --icon (to look at a PNG's seven sizes)\n"
    "\n"
    "  --main FILE[=NAME]   the application's main entry, always the first: a DLL that exports\n"
    "                       run_code, or a program (.exe, GUI or console), both PE32+ x86-64;\n"
    "                       NAME defaults to the file's name\n"
    "  --dir DIR            every file below DIR, named relative to DIR with \"\\\" between levels\n"
    "                       (a link is named as the link; a link to a folder is walked like one)\n"
    "  --add SRC[=NAME]     one more file; NAME defaults to the file's name\n"
    "                       (entries after the main one are sorted by the bytes of their UTF-8 names)\n"
    "  --payload FILE       build only: embed this stored payload (from onefile-pack payload) as it is,\n"
    "                       instead of packing files, once it decodes and checks as list checks it\n"
    "                       (its main entry's header tells a DLL from a program)\n"
    "  --payload-unchecked FILE  the same without the check, for tests of damaged payloads\n"
    "  --output FILE        the file to write (for build, a name ending in .exe)\n"
    "  --company TEXT       CompanyName and {COMPANY} (default: empty)\n"
    "  --product TEXT       ProductName and {PRODUCT} (default: the output's name without .exe)\n"
    "  --version A.B.C.D    file and product version, {VERSION} (default 1.0.0.0)\n"
    "  --description TEXT   FileDescription (default: the product name)\n"
    "  --copyright TEXT     LegalCopyright (default: \"Copyright (C) YEAR COMPANY\", YEAR from\n"
    "                       SOURCE_DATE_EPOCH when set, else the current year)\n"
    "  --console            build only: a console program (the shell waits for it, it shares the\n"
    "                       console and its Ctrl+C); default: a windowed (GUI) program\n"
    "  --icon FILE          an .ico with 32-bit PNG images of 16, 24, 32, 48, 64, 128 and 256\n"
    "                       pixels, or a PNG scaled to those sizes (default: the kit's icon)\n"
    "  --target-dir SPEC    the path spec of the folder the launcher unpacks into (default\n"
    "                       \"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}\"); it begins with {TEMP}, {HOME},\n"
    "                       {CACHE_DIR} or {PROGRAM_DIR}. Without {PID}, {TIME}, {TIME_US} and {RANDOM}\n"
    "                       the launcher runs in cached mode: it unpacks once into SPEC\\<payload digest>\n"
    "                       and later starts run the application from there, in their own process\n"
    "  --cache              cached mode in --target-dir \"{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\"\n"
    "  --level N            zstd level, 1 to 22 (default 19)\n"
    "  --threads N          compression threads (default: all cores); the output does not depend on it\n"
    "  --filter x86         make the call and jump targets in x86-64 code absolute before compressing,\n"
    "                       which shrinks programs and DLLs; the launcher undoes it as it unpacks\n"
    "                       (a launcher of a release before it refuses such a payload); each image in\n"
    "                       the smaller of two layouts, which packs it twice more to find out;\n"
    "                       x86-in-place or x86-split: that layout for every image\n"
    "  --kit DIR            launcher kit prefix (DIR/lib/onefile/onefile-launcher-template.exe,\n"
    "                       DIR/share/onefile); else $ONEFILE_KIT, else beside this program's\n"
    "                       installation, else its build tree\n"
    "  --uac-admin          the launcher's manifest asks for administrator rights\n"
    "                       (requireAdministrator; default asInvoker)\n"
    "  --manifest FILE      the application's own manifest instead of the kit's: UTF-8 or UTF-16\n"
    "                       XML whose root is assembly in urn:schemas-microsoft-com:asm.v1, at most\n"
    "                       64 KiB; it governs the launcher's process (and a DLL main entry's)\n"
    "  --no-sweep           the launcher leaves the folders that earlier runs could not remove\n"
    "                       (by default each start removes those of ended runs)\n"
    "  --splash FILE        a PNG (at most 2048 pixels a side; scaled down to fit 1152x648) that\n"
    "                       the launcher shows from its start until the application's first window,\n"
    "                       the application closes it (WM_CLOSE to the window ZORVEL_ONEFILE_SPLASH\n"
    "                       names), it ends, or the time limit passes\n"
    "  --splash-timeout S   the splash's time limit, 1 to 3600 seconds after the application\n"
    "                       started (default 15)\n"
    "\n"
    "exit codes: 0 done; 1 bad input, nothing written: an option, an input file (--main, --dir,\n"
    "            --add, --payload, --icon, --splash, list's FILE) missing, unreadable or a folder where\n"
    "            a file belongs, or content refused or damaged; 2 the system failed: a file operation on\n"
    "            what the user did not give (the kit, temporary files, the output), or a launcher\n"
    "            template this onefile-pack does not know. Every error is one line naming its file.\n";
struct Options {
  std::string command;
  bool have_main = false;
  onefile::Inputs inputs;
  std::string output;
  onefile::GivenProduct product;
  std::string icon;
  std::string kit;
  std::string payload;
  bool check_payload = true;
  bool sweep = true;
  bool console = false;
  bool uac_admin = false;
  std::string manifest;     // --manifest FILE
  std::string splash;       // --splash FILE
  int splash_timeout = 0;   // --splash-timeout; 0: not given
  std::string target_spec;  // --target-dir or --cache; empty: the default
  onefile::CompressOptions compress;
  std::string list_file;
};

int ParseInt(const std::string& flag, const std::string& text, int low, int high) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < low || value > high) {
    throw InputError(flag + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(value);
}

Options ParseIcon(Options options, int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag != "--icon" && flag != "--output") throw InputError("unknown option " + flag + " for icon");
    if (i + 1 >= argc) throw InputError(flag + " needs a value");
    (flag == "--icon" ? options.icon : options.output) = argv[++i];
  }
  if (options.icon.empty() || options.output.empty()) throw InputError("icon takes --icon FILE and --output FILE");
  return options;
}

Options Parse(int argc, char** argv) {
  Options options;
  options.command = argv[1];
  if (options.command == "list") {
    if (argc != 3) throw InputError("list takes one FILE");
    options.list_file = argv[2];
    return options;
  }
  if (options.command == "icon") return ParseIcon(options, argc, argv);
  if (options.command != "build" && options.command != "payload") {
    throw InputError("unknown command " + options.command);
  }
  const bool build = options.command == "build";
  options.product.product.version = onefile::kDefaultVersion;
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw InputError(flag + " needs a value");
      return argv[++i];
    };
    auto build_only = [&] {
      if (!build) throw InputError(flag + " belongs to build, not " + options.command);
    };
    if (flag == "--main") {
      if (options.have_main) throw InputError("--main given twice");
      options.inputs.main = onefile::ParseSource(value());
      options.have_main = true;
    } else if (flag == "--dir") {
      options.inputs.dirs.push_back(value());
    } else if (flag == "--add") {
      options.inputs.adds.push_back(onefile::ParseSource(value()));
    } else if (flag == "--output") {
      options.output = value();
    } else if (flag == "--level") {
      options.compress.level = ParseInt(flag, value(), 1, 22);
    } else if (flag == "--filter") {
      std::string filter = value();
      using Layout = onefile::CompressOptions::X86Layout;
      if (filter == "x86") {
        options.compress.x86_layout = Layout::kSmaller;
      } else if (filter == "x86-in-place" || filter == "x86-split") {
        options.compress.x86_layout = filter == "x86-split" ? Layout::kSplit : Layout::kInPlace;
      } else {
        throw InputError("--filter " + filter + ": the one filter is x86 (x86-in-place, x86-split: one layout)");
      }
      options.compress.x86_filter = true;
    } else if (flag == "--threads") {
      options.compress.threads = ParseInt(flag, value(), 1, 4096);
    } else if (flag == "--company") {
      build_only();
      options.product.product.company = value();
    } else if (flag == "--product") {
      build_only();
      options.product.product.product = value();
      options.product.have_product = true;
    } else if (flag == "--version") {
      build_only();
      options.product.product.version = value();
    } else if (flag == "--description") {
      build_only();
      options.product.product.description = value();
      options.product.have_description = true;
    } else if (flag == "--copyright") {
      build_only();
      options.product.product.copyright = value();
      options.product.have_copyright = true;
    } else if (flag == "--icon") {
      build_only();
      options.icon = value();
    } else if (flag == "--kit") {
      build_only();
      options.kit = value();
    } else if (flag == "--target-dir" || flag == "--cache") {
      build_only();
      if (!options.target_spec.empty()) throw InputError("--target-dir and --cache name one folder: give one of them once");
      options.target_spec = flag == "--cache" ? onefile::kCacheTargetSpec : value();
      if (options.target_spec.empty()) throw InputError("--target-dir: the spec is empty");
    } else if (flag == "--payload" || flag == "--payload-unchecked") {
      build_only();
      if (!options.payload.empty()) throw InputError("--payload given twice");
      options.payload = value();
      options.check_payload = flag == "--payload";
    } else if (flag == "--no-sweep") {
      build_only();
      options.sweep = false;
    } else if (flag == "--console") {
      build_only();
      options.console = true;
    } else if (flag == "--uac-admin") {
      build_only();
      options.uac_admin = true;
    } else if (flag == "--manifest") {
      build_only();
      if (!options.manifest.empty()) throw InputError("--manifest given twice");
      options.manifest = value();
      if (options.manifest.empty()) throw InputError("--manifest: the file name is empty");
    } else if (flag == "--splash") {
      build_only();
      if (!options.splash.empty()) throw InputError("--splash given twice");
      options.splash = value();
      if (options.splash.empty()) throw InputError("--splash: the file name is empty");
    } else if (flag == "--splash-timeout") {
      build_only();
      options.splash_timeout = ParseInt(flag, value(), 1, static_cast<int>(onefile::kLargestSplashTimeout));
    } else {
      throw InputError("unknown option " + flag);
    }
  }
  if (!options.payload.empty() && (options.have_main || !options.inputs.dirs.empty() || !options.inputs.adds.empty())) {
    throw InputError("--payload takes the place of --main, --dir and --add");
  }
  if (!options.payload.empty() && options.compress.x86_filter) {
    throw InputError("--payload embeds a payload as it was written: give --filter to onefile-pack payload");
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
  return options;
}

// Shows bytes read of the total on a terminal, at most once per percent.
struct Progress {
  bool enabled = isatty(STDERR_FILENO) != 0;
  int last_percent = -1;
  void operator()(std::uint64_t done, std::uint64_t total) {
    int percent = total ? static_cast<int>(done * 100 / total) : 100;
    if (percent == last_percent) return;
    last_percent = percent;
    std::fprintf(stderr, "\ronefile-pack: read %.1f of %.1f MiB (%d%%)", done / 1048576.0, total / 1048576.0, percent);
    std::fflush(stderr);
  }
};

int RunIcon(const Options& options) {
  std::string icon = onefile::IconFromFile(options.icon);
  std::ofstream out(onefile::PathFromUtf8(options.output), std::ios::binary);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  out.close();
  if (!out) throw ToolError("cannot write " + options.output);
  return 0;
}

int RunBuildOrPayload(const Options& options, const char* argv0) {
  auto started = std::chrono::steady_clock::now();
  std::vector<onefile::Entry> entries;
  // A stored payload's main entry is told by its header once the payload is read
  // (BuildExecutable).
  onefile::MainKind main_kind = onefile::MainKind::kLibrary;
  if (options.payload.empty()) {
    entries = onefile::CollectInputs(options.inputs);
    main_kind = onefile::CheckEntries(entries);
  }
  Progress progress;
  onefile::CompressOptions compress = options.compress;
  if (progress.enabled) compress.progress = std::ref(progress);

  std::uint64_t input_bytes = 0, output_bytes = 0;
  if (options.command == "payload") {
    for (const onefile::Entry& entry : entries) input_bytes += fs::file_size(entry.source);
    output_bytes = onefile::WritePayload(entries, onefile::PathFromUtf8(options.output), compress);
  } else {
    onefile::BuildRequest request;
    request.product = onefile::ProductWithDefaults(options.product, options.output);
    request.sweep = options.sweep;
    if (!options.target_spec.empty()) {
      onefile::CheckProductString(options.target_spec);
      if (auto problem = onefile::TargetSpecProblem(options.target_spec, request.product)) {
        throw InputError("--target-dir " + options.target_spec + ": " + *problem);
      }
      request.run.target_spec = options.target_spec;
      request.run.cached = onefile::IsCachedSpec(options.target_spec);
    }
    if (!options.manifest.empty()) request.manifest = onefile::ReadOwnManifest(options.manifest);
    request.uac_admin = options.uac_admin;
    request.kit = onefile::FindKit(options.kit, onefile::SelfPath(argv0));
    if (!options.icon.empty()) {
      request.icon = onefile::IconFromFile(options.icon);
    } else {
      request.icon = onefile::ReadWholeFile(request.kit.resources / "default-icon.ico", onefile::FileOrigin::kKit);
    }
    if (!options.splash.empty()) {
      request.splash = onefile::SplashFromFile(options.splash);
      if (options.splash_timeout != 0) request.splash_timeout = static_cast<std::uint32_t>(options.splash_timeout);
    }
    request.entries = std::move(entries);
    request.payload = onefile::PathFromUtf8(options.payload);
    request.check_payload = options.check_payload;
    request.console = options.console;
    request.main_is_program = main_kind == onefile::MainKind::kProgram;
    request.output = onefile::PathFromUtf8(options.output);
    request.compress = compress;
    onefile::BuildResult result = onefile::BuildExecutable(request);
    input_bytes = result.input_bytes;
    output_bytes = fs::file_size(onefile::PathFromUtf8(options.output));
    entries = std::move(request.entries);
  }
  if (progress.enabled) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "\r\033[Konefile-pack: %zu files, %.1f MiB in, %.1f MiB out, ratio %.3f, %.1f s\n", entries.size(),
                 input_bytes / 1048576.0, output_bytes / 1048576.0,
                 input_bytes ? static_cast<double>(output_bytes) / input_bytes : 0.0, seconds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("onefile-pack %s\n", ONEFILE_PACK_VERSION);
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  try {
    Options options = Parse(argc, argv);
    if (options.command == "list") return onefile::ListFile(options.list_file);
    if (options.command == "icon") return RunIcon(options);
    return RunBuildOrPayload(options, argv[0]);
  } catch (const InputError& error) {
    std::fprintf(stderr, "onefile-pack: %s\n", onefile::Printable(error.what()).c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "onefile-pack: %s\n", onefile::Printable(error.what()).c_str());
    return 2;
  }
}
