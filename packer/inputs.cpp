// The folder walk: sorted, so the archive and the first fault reported are the same on
// every machine, and guarded against links that lead back into the walk.
#include "packer/inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "packer/errors.h"
#include "packer/files.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// A file to pack before its name is checked: the name it will have and where its bytes
// come from.
struct Candidate {
  std::string name;
  fs::path source;
  std::string option = "--dir";
};

// Adds every file below folder to out, named prefix + "\\" + the path the walk took.
// open holds the resolved paths of the folders being walked (folder's ancestors and
// folder itself), so a link that leads back into one of them is refused instead of
// being followed forever.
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

}  // namespace

SourceSpec ParseSource(const std::string& spec) {
  std::error_code error;
  auto eq = spec.find('=');
  if (eq == std::string::npos || fs::exists(PathFromUtf8(spec), error)) {
    return {spec, PathFromUtf8(spec).filename().u8string()};
  }
  return {spec.substr(0, eq), spec.substr(eq + 1)};
}

std::vector<Entry> CollectInputs(const Inputs& options) {
  std::vector<Candidate> others;
  for (const std::string& dir : options.dirs) {
    std::error_code error;
    const fs::path folder = PathFromUtf8(dir);
    if (!fs::exists(folder, error)) throw InputError("--dir " + dir + ": no such folder");
    if (!fs::is_directory(folder, error)) throw InputError("--dir " + dir + ": is a file, not a folder");
    std::vector<fs::path> open = {fs::canonical(folder, error)};
    if (error) throw InputError("--dir " + dir + ": " + error.message());
    WalkFolder(folder, "", open, others);
  }
  for (const SourceSpec& add : options.adds) others.push_back({add.name, PathFromUtf8(add.source), "--add"});

  // The main library is usually inside --dir as well; it is packed once, first.
  std::error_code ignored;
  others.erase(std::remove_if(others.begin(), others.end(),
                              [&](const Candidate& c) {
                                return c.name == options.main.name && fs::equivalent(c.source, PathFromUtf8(options.main.source), ignored);
                              }),
               others.end());
  // Stable, so that of two entries with one name the first given is named first.
  std::stable_sort(others.begin(), others.end(), [](const Candidate& a, const Candidate& b) { return a.name < b.name; });

  std::vector<Entry> entries;
  entries.push_back({options.main.name, PathFromUtf8(options.main.source), {}, false, "--main"});
  for (const Candidate& c : others) entries.push_back({c.name, c.source, {}, false, c.option});

  return entries;
}

}  // namespace onefile
