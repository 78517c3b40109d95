// onefile-pack: turns an application's files into the payload that a launcher carries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packer/payload_writer.h"

namespace {

const char kUsage[] =
    "usage: onefile-pack payload --main FILE[=NAME] [--add SRC[=NAME]]... --output FILE\n"
    "                            [--level N] [--threads N]\n"
    "\n"
    "Writes the payload that a launcher embeds: the main entry first, then every --add.\n"
    "  --main FILE[=NAME]  the application's main DLL (exports run_code)\n"
    "  --add SRC[=NAME]    a further file; NAME defaults to the file's own name\n"
    "  --output FILE       where to write the payload\n"
    "  --level N           zstd level, 1 to 22 (default 19)\n"
    "  --threads N         compression threads (default: all cores)\n";

struct Options {
  std::vector<onefile::Entry> entries;
  bool have_main = false;
  std::string output;
  onefile::CompressOptions compress;
};

onefile::Entry ParseEntry(const std::string& spec) {
  onefile::Entry entry;
  auto eq = spec.find('=');
  std::string source = eq == std::string::npos ? spec : spec.substr(0, eq);
  entry.source = source;
  entry.name = eq == std::string::npos ? entry.source.filename().string() : spec.substr(eq + 1);
  return entry;
}

int ParseInt(const char* flag, const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') throw onefile::InputError(std::string(flag) + " takes a number");
  return static_cast<int>(value);
}

Options Parse(int argc, char** argv) {
  Options options;
  if (argc < 2 || std::strcmp(argv[1], "payload") != 0) throw onefile::InputError("unknown command");
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw onefile::InputError(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--main") {
      if (options.have_main) throw onefile::InputError("--main given twice");
      options.entries.insert(options.entries.begin(), ParseEntry(value()));
      options.have_main = true;
    } else if (flag == "--add") {
      options.entries.push_back(ParseEntry(value()));
    } else if (flag == "--output") {
      options.output = value();
    } else if (flag == "--level") {
      options.compress.level = ParseInt("--level", value().c_str());
    } else if (flag == "--threads") {
      options.compress.threads = ParseInt("--threads", value().c_str());
    } else {
      throw onefile::InputError("unknown option " + flag);
    }
  }
  if (!options.have_main) throw onefile::InputError("--main is required");
  if (options.output.empty()) throw onefile::InputError("--output is required");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  try {
    Options options = Parse(argc, argv);
    onefile::WritePayload(options.entries, options.output, options.compress);
    return 0;
  } catch (const onefile::InputError& error) {
    std::fprintf(stderr, "onefile-pack: %s\n%s", error.what(), kUsage);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "onefile-pack: %s\n", error.what());
    return 2;
  }
}
