// onefile-pack: builds a single-file Windows launcher around an application's files,
// lists what a launcher or payload holds, or writes a bare payload.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/image_descriptor.h"
#include "packer/entry_names.h"
#include "packer/exe_builder.h"
#include "packer/icon.h"
#include "packer/payload_reader.h"
#include "packer/payload_writer.h"
#include "packer/launcher_image.h"
#include "packer/main_entry.h"
#include "packer/pe_image.h"
#include "packer/run_settings.h"
#include "packer/tools.h"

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
    "                          [--level N] [--threads N] [--kit DIR]\n"
    "       onefile-pack list FILE\n"
    "       onefile-pack payload --main FILE[=NAME] [--dir DIR] [--add SRC[=NAME]]... --output FILE\n"
    "                          [--level N] [--threads N]\n"
    "       onefile-pack icon --icon FILE.ico|FILE.png --output FILE.ico\n"
    "       onefile-pack --help | --version\n"
    "\n"
    "build    writes a Windows launcher .exe that unpacks and runs the application\n"
    "list     prints the entries and sizes of a launcher .exe or a payload file (and, on\n"
    "         standard error, the launcher's form and sweep setting)\n"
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
    "                       unchecked, instead of packing files\n"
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
    "  --kit DIR            launcher kit prefix (DIR/lib/onefile/onefile-launcher-template.exe,\n"
    "                       DIR/share/onefile); else $ONEFILE_KIT, else beside this program's\n"
    "                       installation, else its build tree\n"
    "  --no-sweep           the launcher leaves the folders that earlier runs could not remove\n"
    "                       (by default each start removes those of ended runs)\n"
    "\n"
    "exit codes: 0 done, 1 bad input (nothing written), 2 a tool or file operation failed\n";

struct SourceSpec {
  std::string source;
  std::string name;
};

struct Options {
  std::string command;
  bool have_main = false;
  SourceSpec main;
  std::vector<std::string> dirs;
  std::vector<SourceSpec> adds;
  std::string output;
  onefile::ProductInfo product;
  bool have_product = false, have_description = false, have_copyright = false;
  std::string icon;
  std::string kit;
  std::string payload;
  bool sweep = true;
  bool console = false;
  std::string target_spec;  // --target-dir or --cache; empty: the default
  onefile::CompressOptions compress;
  std::string list_file;
};

// A path that exists as given is a source without a name, even if it holds "=".
SourceSpec ParseSource(const std::string& spec) {
  std::error_code error;
  auto eq = spec.find('=');
  if (eq == std::string::npos || fs::exists(onefile::PathFromUtf8(spec), error)) {
    return {spec, onefile::PathFromUtf8(spec).filename().u8string()};
  }
  return {spec.substr(0, eq), spec.substr(eq + 1)};
}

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
  options.product.version = "1.0.0.0";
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
      options.main = ParseSource(value());
      options.have_main = true;
    } else if (flag == "--dir") {
      options.dirs.push_back(value());
    } else if (flag == "--add") {
      options.adds.push_back(ParseSource(value()));
    } else if (flag == "--output") {
      options.output = value();
    } else if (flag == "--level") {
      options.compress.level = ParseInt(flag, value(), 1, 22);
    } else if (flag == "--threads") {
      options.compress.threads = ParseInt(flag, value(), 1, 4096);
    } else if (flag == "--company") {
      build_only();
      options.product.company = value();
    } else if (flag == "--product") {
      build_only();
      options.product.product = value();
      options.have_product = true;
    } else if (flag == "--version") {
      build_only();
      options.product.version = value();
    } else if (flag == "--description") {
      build_only();
      options.product.description = value();
      options.have_description = true;
    } else if (flag == "--copyright") {
      build_only();
      options.product.copyright = value();
      options.have_copyright = true;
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
    } else if (flag == "--payload") {
      build_only();
      options.payload = value();
    } else if (flag == "--no-sweep") {
      build_only();
      options.sweep = false;
    } else if (flag == "--console") {
      build_only();
      options.console = true;
    } else {
      throw InputError("unknown option " + flag);
    }
  }
  if (!options.payload.empty() && (options.have_main || !options.dirs.empty() || !options.adds.empty())) {
    throw InputError("--payload takes the place of --main, --dir and --add");
  }
  if (!options.have_main && options.payload.empty()) {
    throw InputError("nothing to pack: an application needs its main library (--main FILE)");
  }
  if (options.output.empty()) throw InputError("--output is required");
  return options;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(onefile::PathFromUtf8(path), std::ios::binary);
  if (!in) throw InputError(path + ": cannot read");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// A file to pack before its name is checked: the name it will have and where its bytes
// come from.
struct Candidate {
  std::string name;
  fs::path source;
};

// Adds every file below folder to out, named prefix + "\\" + the path the walk took.
// Links keep their own names: a link to a file is packed with that file's bytes, a link
// to a folder is walked like a folder. open holds the resolved paths of the folders
// being walked (folder's ancestors and folder itself), so a link that leads back into
// one of them is refused instead of being followed forever.
void WalkFolder(const fs::path& folder, const std::string& prefix, std::vector<fs::path>& open,
                std::vector<Candidate>& out) {
  std::error_code error;
  std::vector<fs::directory_entry> items;
  fs::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) items.push_back(*it);
  if (error) throw InputError(folder.string() + ": " + error.message());
  // Sorted, so that of several faults the same one is reported on every machine.
  std::sort(items.begin(), items.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });

  for (const fs::directory_entry& item : items) {
    const fs::path& path = item.path();
    std::string name = (prefix.empty() ? "" : prefix + "\\") + path.filename().string();
    const bool link = fs::is_symlink(item.symlink_status(error));
    if (error) throw InputError(path.string() + ": " + error.message());
    fs::file_status status = item.status(error);
    if (link && status.type() == fs::file_type::not_found) {
      std::error_code ignored;
      throw InputError(path.string() + ": dangling link (its target " + Quoted(fs::read_symlink(path, ignored).string()) +
                       " does not exist)");
    }
    if (link && error == std::errc::too_many_symbolic_link_levels) {
      throw InputError(path.string() + ": link loop: its chain of links never reaches a file or folder");
    }
    if (error) throw InputError(path.string() + ": " + (link ? "link cannot be followed: " : "") + error.message());
    if (fs::is_directory(status)) {
      fs::path resolved = fs::canonical(path, error);
      if (error) throw InputError(path.string() + ": " + error.message());
      if (std::find(open.begin(), open.end(), resolved) != open.end()) {
        throw InputError(path.string() + ": link loop: it leads back to " + Quoted(resolved.string()) +
                         ", a folder that is already being walked");
      }
      open.push_back(resolved);
      WalkFolder(path, name, open, out);
      open.pop_back();
    } else if (fs::is_regular_file(status)) {
      out.push_back({name, path});
    } else {
      throw InputError(path.string() + ": not a regular file");
    }
  }
}

// The entries in archive order, every name and file checked; InputError at the first
// problem, naming its file. main_kind receives what the main entry is.
std::vector<onefile::Entry> CollectEntries(const Options& options, onefile::MainKind& main_kind) {
  std::vector<Candidate> others;
  for (const std::string& dir : options.dirs) {
    std::error_code error;
    const fs::path folder = onefile::PathFromUtf8(dir);
    if (!fs::is_directory(folder, error)) throw InputError(dir + ": not a directory");
    std::vector<fs::path> open = {fs::canonical(folder, error)};
    if (error) throw InputError(dir + ": " + error.message());
    WalkFolder(folder, "", open, others);
  }
  for (const SourceSpec& add : options.adds) others.push_back({add.name, onefile::PathFromUtf8(add.source)});

  // The main library is usually inside --dir as well; it is packed once, first.
  std::error_code ignored;
  others.erase(std::remove_if(others.begin(), others.end(),
                              [&](const Candidate& c) {
                                return c.name == options.main.name && fs::equivalent(c.source, onefile::PathFromUtf8(options.main.source), ignored);
                              }),
               others.end());
  // Stable, so that of two entries with one name the first given is named first.
  std::stable_sort(others.begin(), others.end(), [](const Candidate& a, const Candidate& b) { return a.name < b.name; });

  std::vector<onefile::Entry> entries;
  entries.push_back({options.main.name, onefile::PathFromUtf8(options.main.source), {}, false});
  for (const Candidate& c : others) entries.push_back({c.name, c.source, {}, false});

  std::vector<std::string> names;
  for (const onefile::Entry& entry : entries) {
    std::string source = entry.source.string();
    std::error_code error;
    if (!fs::is_regular_file(entry.source, error)) throw InputError(source + ": not a readable file");
    if (access(source.c_str(), R_OK) != 0) throw InputError(source + ": cannot read");
    if (auto problem = onefile::EntryNameProblem(entry.name)) {
      throw InputError(source + ": entry name " + Quoted(entry.name) + " " + *problem);
    }
    names.push_back(entry.name);
  }
  if (auto duplicate = onefile::FindDuplicateName(names)) {
    const onefile::Entry& first = entries[duplicate->first];
    const onefile::Entry& second = entries[duplicate->second];
    throw InputError("entry name " + Quoted(second.name) + " is packed twice: from " + first.source.string() + " and from " +
                     second.source.string());
  }
  if (auto collision = onefile::FindCaseCollision(names)) {
    const onefile::Entry& first = entries[collision->first];
    const onefile::Entry& second = entries[collision->second];
    throw InputError(second.source.string() + ": entry name " + Quoted(second.name) + " names the same file on Windows as " +
                     Quoted(first.name) + " (from " + first.source.string() + "); letter case does not tell them apart");
  }
  std::string main_source = options.main.source;
  onefile::MainEntryCheck main = onefile::CheckMainEntry(ReadFile(main_source), options.main.name);
  if (main.problem) throw InputError(main_source + ": main entry " + *main.problem);
  main_kind = main.kind;
  for (const onefile::Entry& entry : entries) {
    if (onefile::EntryPathMayOverflow(entry.name)) {
      std::fprintf(stderr,
                   "onefile-pack: warning: %s: entry name %s may not fit the launcher's 4095-unit path below a "
                   "typical temporary folder\n",
                   entry.source.string().c_str(), Quoted(entry.name).c_str());
    }
  }
  return entries;
}

std::string DefaultCopyright(const std::string& company) {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) now = std::strtoll(epoch, nullptr, 10);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::string text = "Copyright (C) " + std::to_string(1900 + parts.tm_year);
  return company.empty() ? text : text + " " + company;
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

// The .ico bytes for --icon: a launcher icon as it is, or one made from a PNG.
std::string LoadIcon(const std::string& path) {
  std::string icon = ReadFile(path);
  if (onefile::IsPng(icon)) return onefile::IconFromPng(path);
  if (auto problem = onefile::IconProblem(icon)) throw InputError(path + ": icon " + *problem);
  return icon;
}

int RunIcon(const Options& options) {
  std::string icon = LoadIcon(options.icon);
  std::ofstream out(onefile::PathFromUtf8(options.output), std::ios::binary);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  out.close();
  if (!out) throw ToolError("cannot write " + options.output);
  return 0;
}

int RunList(const Options& options) {
  std::string bytes = ReadFile(options.list_file);
  std::string_view payload = bytes;
  // A launcher is parsed once; everything list says of it comes from that one reading.
  std::optional<onefile::PackedLauncher> launcher;
  if (bytes.compare(0, PAYLOAD_HEADER_SIZE, PAYLOAD_HEADER_TEXT) != 0) {
    auto image = onefile::ParsePeImage(bytes);
    if (!image) throw InputError(options.list_file + ": neither a payload nor a Windows executable");
    try {
      launcher = onefile::ReadPackedLauncher(*image);
    } catch (const InputError& error) {
      throw InputError(options.list_file + ": " + error.what());
    }
    if (!launcher) throw InputError(options.list_file + ": no payload found in the executable");
    payload = launcher->payload;
  }
  std::vector<onefile::ListedEntry> entries;
  try {
    entries = onefile::DecodePayload(payload);
  } catch (const InputError& error) {
    throw InputError(options.list_file + ": " + error.what());
  }
  std::uint64_t total = 0;
  for (const onefile::ListedEntry& entry : entries) {
    std::printf("%12llu  %s\n", static_cast<unsigned long long>(entry.size), entry.name.c_str());
    total += entry.size;
  }
  std::printf("%zu entries, %llu bytes, payload %zu bytes\n", entries.size(), static_cast<unsigned long long>(total),
              payload.size());
  if (!launcher) return 0;
  // The launcher's build settings go to standard error: standard output lists the
  // payload alone, the same for a launcher and for its payload file.
  std::fprintf(stderr, "form: %s, main entry: %s\n", launcher->console_subsystem ? "console" : "windowed (GUI)",
               launcher->settings.main_is_program ? "a program (.exe)" : "a DLL (run_code)");
  // A build with its own target directory says where it unpacks and how.
  if (!launcher->target_spec.empty()) {
    std::fprintf(stderr, "target directory: %s\n", launcher->target_spec.c_str());
    if (launcher->settings.cached) {
      std::fprintf(stderr, "mode: cached, in the folder %s below it\n", launcher->digest.c_str());
    } else {
      std::fprintf(stderr, "mode: temporary, a new folder for every start\n");
    }
  }
  std::fprintf(stderr, "launcher: sweep=%s\n", launcher->settings.sweep ? "on" : "off");
  return 0;
}

int RunBuildOrPayload(const Options& options, const char* argv0) {
  auto started = std::chrono::steady_clock::now();
  std::vector<onefile::Entry> entries;
  // A stored payload is embedded unchecked: its main entry counts as a DLL.
  onefile::MainKind main_kind = onefile::MainKind::kLibrary;
  if (options.payload.empty()) entries = CollectEntries(options, main_kind);
  Progress progress;
  onefile::CompressOptions compress = options.compress;
  if (progress.enabled) compress.progress = std::ref(progress);

  std::uint64_t input_bytes = 0, output_bytes = 0;
  if (options.command == "payload") {
    for (const onefile::Entry& entry : entries) input_bytes += fs::file_size(entry.source);
    output_bytes = onefile::WritePayload(entries, onefile::PathFromUtf8(options.output), compress);
  } else {
    onefile::BuildRequest request;
    request.product = options.product;
    request.sweep = options.sweep;
    if (!onefile::ParseVersion(request.product.version)) {
      throw InputError("--version " + request.product.version + ": not a dotted version A.B.C.D of numbers up to 65535");
    }
    if (!onefile::EndsWithExe(options.output)) throw InputError(options.output + ": the output's name must end in .exe");
    std::string file_name = onefile::PathFromUtf8(options.output).filename().u8string();
    request.product.file_name = file_name.substr(0, file_name.size() - 4);
    if (!options.have_product) request.product.product = request.product.file_name;
    if (!options.have_description) request.product.description = request.product.product;
    if (!options.have_copyright) request.product.copyright = DefaultCopyright(request.product.company);
    for (const std::string* text : {&request.product.company, &request.product.product, &request.product.description,
                                    &request.product.copyright, &request.product.file_name}) {
      onefile::CheckProductString(*text);
    }
    if (!options.target_spec.empty()) {
      onefile::CheckProductString(options.target_spec);
      if (auto problem = onefile::TargetSpecProblem(options.target_spec, request.product)) {
        throw InputError("--target-dir " + options.target_spec + ": " + *problem);
      }
      request.run.target_spec = options.target_spec;
      request.run.cached = onefile::IsCachedSpec(options.target_spec);
    }
    request.kit = onefile::FindKit(options.kit, onefile::SelfPath(argv0));
    if (!options.icon.empty()) {
      request.icon = LoadIcon(options.icon);
    } else {
      request.icon = ReadFile((request.kit.resources / "default-icon.ico").string());
    }
    request.entries = std::move(entries);
    request.payload = onefile::PathFromUtf8(options.payload);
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
    if (options.command == "list") return RunList(options);
    if (options.command == "icon") return RunIcon(options);
    return RunBuildOrPayload(options, argv[0]);
  } catch (const InputError& error) {
    std::fprintf(stderr, "onefile-pack: %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "onefile-pack: %s\n", error.what());
    return 2;
  }
}
