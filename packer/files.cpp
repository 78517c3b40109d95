// Reading a whole file through one C stream: its size first, so the buffer is allocated
// once, and a file that grows while it is read is not followed past that size.
#include "packer/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "packer/errors.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void Fail(const fs::path& path, FileOrigin origin, const std::string& why) {
  std::string line = path.string() + ": " + why;
  if (origin == FileOrigin::kUserInput) throw InputError(line);
  throw ToolError(line);
}

}  // namespace

void RequireRegularFile(const fs::path& path, FileOrigin origin) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    const bool absent = !error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
    Fail(path, origin, absent ? std::string("no such file") : "cannot read: " + error.message());
  }
  if (fs::is_directory(status)) Fail(path, origin, "is a folder, not a file");
  if (!fs::is_regular_file(status)) Fail(path, origin, "is not a regular file");
}

std::string ReadWholeFile(const fs::path& path, FileOrigin origin) {
  RequireRegularFile(path, origin);
  std::error_code error;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.string().c_str(), "rb"));
  if (!file) Fail(path, origin, std::string("cannot read: ") + std::strerror(errno));
  std::uintmax_t size = fs::file_size(path, error);
  if (error) Fail(path, origin, "cannot read: " + error.message());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = size ? std::fread(bytes.data(), 1, bytes.size(), file.get()) : 0;
  if (std::ferror(file.get())) Fail(path, origin, std::string("cannot read: ") + std::strerror(errno));
  bytes.resize(got);
  return bytes;
}

}  // namespace onefile
