// The build step: every intermediate file lives in one temporary folder that is removed
// afterwards, so a failed build leaves nothing behind.
#include "packer/exe_builder.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "packer/payload_reader.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// Bytes of the payload file read back to check the frame header (header, magic,
// descriptor, window byte and the longest optional fields fit in far fewer).
constexpr std::size_t kFrameHeaderProbe = 32;

class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/onefile-pack.XXXXXX";
    if (!mkdtemp(pattern.data())) throw ToolError("cannot create a temporary folder in " + pattern);
    path_ = pattern;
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
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw ToolError("cannot write " + path.string());
}

// Linker flags, one per line, comments starting with "#".
std::vector<std::string> ReadLinkFlags(const fs::path& path) {
  std::vector<std::string> flags;
  std::istringstream lines(ReadText(path));
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') flags.push_back(line);
  }
  return flags;
}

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

}  // namespace

BuildResult BuildExecutable(const BuildRequest& request) {
  TemporaryFolder work;
  const fs::path& dir = work.path();
  BuildResult result;
  for (const Entry& entry : request.entries) {
    result.input_bytes += entry.has_bytes ? entry.bytes.size() : fs::file_size(entry.source);
  }
  result.payload_bytes = WritePayload(request.entries, dir / "payload.bin", request.compress);
  CheckPayloadFrame(dir / "payload.bin");

  const ProductInfo& product = request.product;
  auto version = ParseVersion(product.version);
  if (!version) throw InputError("--version " + product.version + ": not a dotted four-part version");
  std::string commas = std::to_string((*version)[0]) + "," + std::to_string((*version)[1]) + "," +
                       std::to_string((*version)[2]) + "," + std::to_string((*version)[3]);

  WriteText(dir / "icon.ico", request.icon);
  fs::copy_file(request.kit.resources / "app.manifest", dir / "app.manifest");
  const std::map<std::string, std::string> c_values = {
      {"ONEFILE_COMPANY", EscapeForC(product.company)},
      {"ONEFILE_PRODUCT", EscapeForC(product.product)},
      {"ONEFILE_VERSION", EscapeForC(product.version)},
      {"ONEFILE_SWEEP", request.sweep ? "sweep=on" : "sweep=off"},
  };
  const std::map<std::string, std::string> rc_values = {
      {"ONEFILE_COMPANY", EscapeForRc(product.company)},
      {"ONEFILE_PRODUCT", EscapeForRc(product.product)},
      {"ONEFILE_VERSION", EscapeForRc(product.version)},
      {"ONEFILE_VERSION_COMMAS", commas},
      {"ONEFILE_DESCRIPTION", EscapeForRc(product.description)},
      {"ONEFILE_COPYRIGHT", EscapeForRc(product.copyright)},
      {"ONEFILE_FILE_NAME", EscapeForRc(product.file_name)},
      {"ONEFILE_MANIFEST", "app.manifest"},
      {"ONEFILE_ICON", "icon.ico"},
  };
  WriteText(dir / "product_info.c", Substitute(ReadText(request.kit.resources / "product_info.c.in"), c_values));
  WriteText(dir / "launcher.rc", Substitute(ReadText(request.kit.resources / "launcher.rc.in"), rc_values));
  WriteText(dir / "payload.S",
            Substitute(ReadText(request.kit.resources / "payload.S.in"), {{"PAYLOAD_FILE", "payload.bin"}}));

  const Toolchain& tools = request.toolchain;
  RunTool({tools.cxx, "-x", "assembler-with-cpp", "-c", "payload.S", "-o", "payload.o"}, dir);
  RunTool({tools.cxx, "-x", "c", "-O2", "-c", "product_info.c", "-o", "product_info.o"}, dir);
  RunTool({tools.windres, "--input-format=rc", "--output-format=coff", "-i", "launcher.rc", "-o", "launcher.res.o"},
          dir);

  std::vector<std::string> link = {tools.cxx};
  for (const std::string& flag : ReadLinkFlags(request.kit.resources / "link-flags.txt")) link.push_back(flag);
  const Kit& kit = request.kit;
  // -s drops the symbol table, which would only name our temporary files.
  std::vector<std::string> rest = {"-s", "-o", "launcher.exe", fs::absolute(kit.main_object).string(), "product_info.o",
                                   "launcher.res.o", "payload.o"};
  for (const fs::path& library : kit.libraries) rest.push_back(fs::absolute(library).string());
  rest.push_back(fs::absolute(kit.zstd_library).string());
  for (const char* library : {"-lpsapi", "-lshell32", "-ladvapi32"}) rest.push_back(library);
  link.insert(link.end(), rest.begin(), rest.end());
  RunTool(link, dir);

  // Copy beside the output first, so that the output appears whole or not at all.
  fs::path output = fs::absolute(request.output);
  fs::path staging = output;
  staging += ".onefile-partial";
  std::error_code error;
  fs::create_directories(output.parent_path(), error);
  if (!error) fs::copy_file(dir / "launcher.exe", staging, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(staging, output, error);
  if (error) {
    std::error_code ignored;
    fs::remove(staging, ignored);
    throw ToolError(output.string() + ": cannot write: " + error.message());
  }
  return result;
}

}  // namespace onefile
