// The build step: the payload is written to a temporary folder that is removed
// afterwards, the executable beside its final name, so a failed build leaves nothing
// behind and the output appears whole or not at all.
#include "packer/exe_builder.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "packer/main_entry.h"
#include "packer/payload_reader.h"
#include "packer/files.h"
#include "packer/interrupts.h"
#include "packer/kit.h"
#include "packer/manifest.h"
#include "packer/pe_writer.h"
#include "packer/resource_writer.h"
#include "packer/sha256.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// Bytes of the payload file read back to check the frame header (header, magic,
// descriptor, window byte and the longest optional fields fit in far fewer).
constexpr std::size_t kFrameHeaderProbe = 32;

class TemporaryFolder {
 public:
  // The system's temporary folder (TMPDIR and /tmp on Linux, TMP and TEMP on Windows,
  // where no /tmp exists).
  TemporaryFolder() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) throw ToolError("no temporary folder: " + error.message());
    std::string pattern = (base / "onefile-pack.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw ToolError("cannot create a temporary folder in " + pattern);
    path_ = PathFromUtf8(pattern);
    removed_on_interrupt_ = std::make_unique<RemovedOnInterrupt>(path_, /* folder */ true);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::unique_ptr<RemovedOnInterrupt> removed_on_interrupt_;
};

void CheckPayloadFrame(const fs::path& payload) {
  std::ifstream in(payload, std::ios::binary);
  std::string head(3 + kFrameHeaderProbe, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.size() < 4) throw ToolError(payload.string() + ": payload too short");
  if (auto problem = FrameWindowProblem(std::string_view(head).substr(3))) {
    throw InputError("payload: " + *problem);
  }
}

// The stored payload's digest, in hex: the name of a cached build's folder. The stored
// bytes decide the decoded content, so a new build of other files gets a new folder.
std::string PayloadDigest(const fs::path& payload) {
  std::ifstream in(payload, std::ios::binary);
  if (!in) throw ToolError("cannot read " + payload.string());
  Sha256 sha;
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    sha.Add(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) throw ToolError("cannot read " + payload.string());
  return Hex(sha.Finish(), kPayloadDigestBytes);
}

// The entries of the stored payload at path, checked as list checks them (their names
// only with check_names), and the main entry's first bytes in main_head; InputError
// naming the file.
std::vector<CheckedEntry> StoredEntries(const fs::path& path, bool check_names, std::string& main_head) {
  std::vector<CheckedEntry> out;
  try {
    DecodePayload(ReadWholeFile(path, FileOrigin::kUserInput),
                  [&](const ListedEntry& entry) { out.push_back({entry.name, entry.size}); }, check_names, &main_head,
                  kMainEntryHeadBytes);
  } catch (const InputError& error) {
    throw InputError(path.string() + ": " + error.what());
  }
  return out;
}

// What the cached folder must hold: the entries packed.
std::vector<CheckedEntry> PackedEntries(const BuildRequest& request) {
  std::vector<CheckedEntry> out;
  for (const Entry& entry : request.entries) {
    out.push_back({entry.name, entry.has_bytes ? entry.bytes.size() : fs::file_size(entry.source)});
  }
  return out;
}

}  // namespace

BuildResult BuildExecutable(const BuildRequest& request) {
  // The template first: a kit that does not fit this packer is refused before any work.
  LauncherTemplate launcher_template = ReadLauncherTemplate(request.kit.launcher_template);
  LauncherContents contents;
  const ProductInfo& product = request.product;
  contents.company = product.company;
  contents.product = product.product;
  contents.version = product.version;
  if (request.manifest.empty()) {
    fs::path kit_manifest = request.kit.resources / "app.manifest";
    contents.resources.manifest = LauncherManifest(ReadWholeFile(kit_manifest, FileOrigin::kKit), request.uac_admin,
                                                   kit_manifest.string());
  } else {
    contents.resources.manifest = request.manifest;
  }
  contents.resources.version_info = VersionInfo(product);
  contents.resources.icon = request.icon;
  contents.settings.sweep = request.sweep;
  contents.settings.error_dialog = request.error_dialog;
  contents.settings.console = request.console;
  contents.settings.main_is_program = request.main_is_program;
  contents.settings.cached = request.run.cached;
  contents.target_spec = request.run.target_spec;
  contents.splash = request.splash;
  contents.splash_timeout = request.splash_timeout;

  TemporaryFolder work;
  std::unique_ptr<RemovedOnInterrupt> payload_on_interrupt;
  BuildResult result;
  std::vector<CheckedEntry> entries;
  if (request.payload.empty()) {
    for (const Entry& entry : request.entries) {
      result.input_bytes += entry.has_bytes ? entry.bytes.size() : fs::file_size(entry.source);
    }
    contents.payload = work.path() / "payload.bin";
    payload_on_interrupt = std::make_unique<RemovedOnInterrupt>(contents.payload, /* folder */ false);
    result.payload_bytes = WritePayload(request.entries, contents.payload, request.compress);
    result.entry_count = request.entries.size();
    CheckPayloadFrame(contents.payload);
    if (request.run.cached) entries = PackedEntries(request);
  } else {
    contents.payload = request.payload;
    RequireRegularFile(request.payload, FileOrigin::kUserInput);
    if (request.check_payload || request.run.cached) {
      std::string main_head;
      entries = StoredEntries(request.payload, request.check_payload, main_head);
      // The payload records no kind: a program is told by its header, as build tells it
      // from the file. A payload taken unchecked (the tests' damaged ones) keeps the
      // request's kind.
      if (request.check_payload) contents.settings.main_is_program = MainKindOfHead(main_head) == MainKind::kProgram;
    }
    result.payload_bytes = fs::file_size(request.payload);
    result.entry_count = entries.size();
    for (const CheckedEntry& entry : entries) result.input_bytes += entry.size;
  }
  result.main_is_program = contents.settings.main_is_program;

  if (request.run.cached) {
    contents.digest = PayloadDigest(contents.payload);
    contents.checked = std::move(entries);
  }

  fs::path output = fs::absolute(request.output);
  fs::path staging = output;
  staging += ".onefile-partial";
  std::error_code error;
  fs::create_directories(output.parent_path(), error);
  RemovedOnInterrupt staging_on_interrupt(staging, /* folder */ false);
  try {
    WriteLauncher(launcher_template, contents, staging);
  } catch (...) {
    fs::remove(staging, error);
    throw;
  }
  fs::rename(staging, output, error);
  if (error) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    throw ToolError(output.string() + ": cannot write: " + error.message());
  }
  return result;
}

}  // namespace onefile
