// onefile-pack: builds a single-file Windows launcher around an application's files,
// lists what a launcher or payload holds, or writes a bare payload.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packer/dependencies.h"
#include "packer/entry_checks.h"
#include "packer/errors.h"
#include "packer/exe_builder.h"
#include "packer/files.h"
#include "packer/icon.h"
#include "packer/inputs.h"
#include "packer/interrupts.h"
#include "packer/kit.h"
#include "packer/list_command.h"
#include "packer/manifest.h"
#include "packer/options.h"
#include "packer/splash.h"
#include "packer/payload_writer.h"
#include "packer/product_defaults.h"
#include "packer/run_settings.h"

#ifndef ONEFILE_PACK_VERSION
// The fallback lets the tool compile when the build passes no version; main prints whichever value
// is in force.
#define ONEFILE_PACK_VERSION "0.0.0"
#endif

namespace {

namespace fs = std::filesystem;
using onefile::InputError;
using onefile::ToolError;

using onefile::Options;

// write(staging) writes what becomes output: beside it under a name of its own,
// renamed into place only once it is whole, and removed when the write fails or the
// packer is interrupted. Returns what write returns.
template <typename Write>
auto WriteStaged(const fs::path& output, Write write) -> decltype(write(output)) {
  fs::path staging = output;
  staging += ".onefile-partial";
  onefile::RemovedOnInterrupt on_interrupt(staging, /* folder */ false);
  std::error_code error;
  try {
    auto result = write(staging);
    fs::rename(staging, output, error);
    if (error) throw ToolError(output.string() + ": cannot write: " + error.message());
    return result;
  } catch (...) {
    fs::remove(staging, error);
    throw;
  }
}

// read(), its refusals of bad input named by the option that gave the input (unless the
// line names it already).
template <typename Read>
auto Named(const std::string& option, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const InputError& error) {
    std::string line = error.what();
    if (line.rfind(option + " ", 0) == 0 || line.rfind(option + ":", 0) == 0) throw;
    throw InputError(option + " " + line);
  }
}

// bytes as a person reads it: "812 bytes", "31.4 KiB", "2.0 MiB".
std::string Size(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes), bytes == 1 ? "byte" : "bytes");
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  }
  return text;
}

// Shows bytes read of the total on a terminal, at most once per percent.
struct Progress {
  // Read once, when the object is made. RunBuildOrPayload uses it twice: to decide whether to
  // attach the callback, and whether to print the closing summary. Redirected output thus gets
  // neither.
  bool enabled = isatty(STDERR_FILENO) != 0;
  // No real percentage is -1, so the first call prints even at 0%.
  int last_percent = -1;
  void operator()(std::uint64_t done, std::uint64_t total) {
    // Integer division rounds down: 3 of 8 bytes give 300 / 8 = 37. A total of 0 counts as
    // finished, which also keeps the division away from zero.
    int percent = total ? static_cast<int>(done * 100 / total) : 100;
    if (percent == last_percent) return;
    last_percent = percent;
    // The carriage return goes back to the start of the line and no line feed follows, so the next
    // report overwrites this one.
    std::fprintf(stderr, "\ronefile-pack: read %.1f of %.1f MiB (%d%%)", done / 1048576.0, total / 1048576.0, percent);
    std::fflush(stderr);
  }
};

int RunIcon(const Options& options) {
  std::string icon = Named("--icon", [&] { return onefile::IconFromFile(options.icon); });
  WriteStaged(onefile::PathFromUtf8(options.output), [&](const fs::path& staging) {
    std::ofstream out(staging, std::ios::binary);
    out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
    out.close();
    if (!out) throw ToolError("cannot write " + staging.string());
    return 0;
  });
  return 0;
}

// Warns of every imported DLL the packed files lack (or refuses with --strict, before
// anything is written), and says what --deps-from added; added files pass the entry
// checks like the others.
void CheckDependencies(const Options& options, std::vector<onefile::Entry>& entries, onefile::MainKind main_kind) {
  onefile::DependencyCheck check =
      onefile::CheckDependencies(entries, options.deps_from, main_kind == onefile::MainKind::kLibrary);
  for (const onefile::AddedDll& added : check.added) {
    std::fprintf(stderr, "onefile-pack: added %s (imported by %s) from %s\n", onefile::Printable(added.name).c_str(),
                 onefile::Printable(onefile::ListOfNames(added.importers)).c_str(),
                 onefile::Printable(added.source.string()).c_str());
  }
  if (!check.added.empty()) onefile::CheckEntries(entries);
  for (const onefile::MissingDll& missing : check.missing) {
    std::fprintf(stderr, "onefile-pack: warning: %s, imported by %s, is not packed and is not part of Windows\n",
                 onefile::Printable(missing.name).c_str(), onefile::Printable(onefile::ListOfNames(missing.importers)).c_str());
  }
  if (options.strict && !check.missing.empty()) {
    const std::size_t count = check.missing.size();
    throw InputError("--strict: " + std::to_string(count) + (count == 1 ? " DLL is" : " DLLs are") +
                     " neither packed nor part of Windows (pack them, or give --deps-from DIR)");
  }
}

int RunBuildOrPayload(const Options& options, const char* argv0) {
  std::vector<onefile::Entry> entries;
  // A stored payload's main entry is told by its header once the payload is read
  // (BuildExecutable).
  onefile::MainKind main_kind = onefile::MainKind::kLibrary;
  if (options.payload.empty()) {
    entries = onefile::CollectInputs(options.inputs);
    main_kind = onefile::CheckEntries(entries);
    CheckDependencies(options, entries, main_kind);
  }
  Progress progress;
  onefile::CompressOptions compress = options.compress;
  if (progress.enabled) compress.progress = std::ref(progress);

  std::uint64_t input_bytes = 0, output_bytes = 0, payload_bytes = 0;
  std::size_t entry_count = entries.size();
  std::string form;
  if (options.command == "payload") {
    for (const onefile::Entry& entry : entries) input_bytes += fs::file_size(entry.source);
    output_bytes = payload_bytes = WriteStaged(onefile::PathFromUtf8(options.output), [&](const fs::path& staging) {
      return onefile::WritePayload(entries, staging, compress);
    });
  } else {
    onefile::BuildRequest request;
    request.product = onefile::ProductWithDefaults(options.product, options.output);
    request.sweep = options.sweep;
    request.error_dialog = options.error_dialog;
    if (!options.target_spec.empty()) {
      onefile::CheckProductString(options.target_spec);
      if (auto problem = onefile::TargetSpecProblem(options.target_spec, request.product)) {
        throw InputError("--target-dir " + options.target_spec + ": " + *problem);
      }
      request.run.target_spec = options.target_spec;
      request.run.cached = onefile::IsCachedSpec(options.target_spec);
    }
    if (!options.manifest.empty()) request.manifest = Named("--manifest", [&] { return onefile::ReadOwnManifest(options.manifest); });
    request.uac_admin = options.uac_admin;
    request.kit = onefile::FindKit(options.kit, onefile::SelfPath(argv0));
    if (!options.icon.empty()) {
      request.icon = Named("--icon", [&] { return onefile::IconFromFile(options.icon); });
    } else {
      request.icon = onefile::ReadWholeFile(request.kit.resources / "default-icon.ico", onefile::FileOrigin::kKit);
    }
    if (!options.splash.empty()) {
      request.splash = Named("--splash", [&] { return onefile::SplashFromFile(options.splash); });
      if (options.splash_timeout != 0) request.splash_timeout = static_cast<std::uint32_t>(options.splash_timeout);
    }
    request.entries = std::move(entries);
    request.payload = onefile::PathFromUtf8(options.payload);
    request.check_payload = options.check_payload;
    request.console = options.console;
    request.main_is_program = main_kind == onefile::MainKind::kProgram;
    request.output = onefile::PathFromUtf8(options.output);
    request.compress = compress;
    // With --payload, what is wrong with the input is wrong with the payload.
    onefile::BuildResult result = options.payload.empty()
                                      ? onefile::BuildExecutable(request)
                                      : Named(options.check_payload ? "--payload" : "--payload-unchecked",
                                              [&] { return onefile::BuildExecutable(request); });
    input_bytes = result.input_bytes;
    entry_count = result.entry_count;
    payload_bytes = result.payload_bytes;
    output_bytes = fs::file_size(onefile::PathFromUtf8(options.output));
    form = std::string("; ") + (options.console ? "console" : "windowed") + ", " +
           (result.main_is_program ? "a program" : "a DLL") + " as main entry, " +
           (request.run.cached ? "cached mode" : "temporary mode");
  }
  if (progress.enabled) std::fputs("\r\033[K", stderr);
  if (!options.quiet) {
    std::string line = "onefile-pack: wrote " + options.output + ": " + Size(output_bytes) + "; " +
                       std::to_string(entry_count) + (entry_count == 1 ? " entry of " : " entries of ") + Size(input_bytes) +
                       ", payload " + Size(payload_bytes);
    if (input_bytes != 0) {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, " (%.1f%%)", 100.0 * static_cast<double>(payload_bytes) / static_cast<double>(input_bytes));
      line += ratio;
    }
    std::printf("%s%s\n", onefile::Printable(line).c_str(), form.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  onefile::InstallInterruptCleanup();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(onefile::HelpText().c_str(), stderr);
    return 1;
  }
  if (onefile::AsksForHelp(args)) {
    std::fputs(onefile::HelpText().c_str(), stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("onefile-pack %s\n", ONEFILE_PACK_VERSION);
    return 0;
  }
  try {
    Options options = onefile::ParseCommandLine(args);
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
