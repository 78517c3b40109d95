// The loader's search as the packer can know it: only the unpacked folder and the
// system are places a packed application's DLLs can come from (the launcher takes the
// current directory and PATH out of the search), so a name is looked up among the
// entries, then in the list of Windows' own DLLs.
#include "packer/dependencies.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include "packer/errors.h"
#include "packer/files.h"
#include "packer/pe_image.h"
#include "packer/pe_imports.h"

namespace onefile {
namespace fs = std::filesystem;

// packer/system_dlls.txt, as the build embeds it.
extern const char kSystemDllList[];

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

const std::unordered_set<std::string>& SystemDlls() {
  static const std::unordered_set<std::string> names = [] {
    std::unordered_set<std::string> set;
    std::string_view list = kSystemDllList;
    while (!list.empty()) {
      std::size_t end = std::min(list.find('\n'), list.size());
      std::string_view line = list.substr(0, end);
      list.remove_prefix(std::min(end + 1, list.size()));
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (!line.empty() && line.front() != '#') set.insert(Lower(line));
    }
    return set;
  }();
  return names;
}

// The file name the loader looks for when an image imports name: "\" for "/", and
// ".dll" added to a name without an extension (a final dot means none).
std::string LoaderFileName(const std::string& name) {
  std::string file = name;
  std::replace(file.begin(), file.end(), '/', '\\');
  std::size_t last = file.rfind('\\');
  std::string_view base = std::string_view(file).substr(last == std::string::npos ? 0 : last + 1);
  if (!base.empty() && base.back() == '.') {
    file.pop_back();
  } else if (base.find('.') == std::string_view::npos) {
    file += ".dll";
  }
  return file;
}

// The folder part of an entry name with its final "\", or "" at the top.
std::string FolderOf(const std::string& entry_name) {
  std::size_t last = entry_name.rfind('\\');
  return last == std::string::npos ? std::string() : entry_name.substr(0, last + 1);
}

constexpr std::size_t kHeadBytes = 2;

// The bytes of entry when it is a PE image (it begins with "MZ"); nothing otherwise,
// without reading more than its first bytes.
std::optional<std::string> ImageBytes(const Entry& entry) {
  if (entry.has_bytes) {
    if (entry.bytes.compare(0, kHeadBytes, "MZ") != 0) return std::nullopt;
    return entry.bytes;
  }
  {
    std::ifstream in(entry.source, std::ios::binary);
    char head[kHeadBytes] = {};
    if (in.read(head, kHeadBytes) && std::string_view(head, kHeadBytes) != "MZ") return std::nullopt;
  }
  return ReadWholeFile(entry.source, FileOrigin::kUserInput);
}

struct ImageImports {
  std::uint16_t machine = 0;
  std::vector<std::string> dlls;
};

std::optional<ImageImports> ImportsOf(const std::string& bytes) {
  auto image = ParsePeImage(bytes);
  if (!image) return std::nullopt;
  return ImageImports{image->machine, ImportedDllNames(*image)};
}

// The regular files of a --deps-from folder, by lower-case name.
std::map<std::string, fs::path> FolderFiles(const fs::path& folder) {
  std::error_code error;
  fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status)) throw InputError("--deps-from " + folder.string() + ": no such folder");
  if (!fs::is_directory(status)) throw InputError("--deps-from " + folder.string() + ": is a file, not a folder");
  std::map<std::string, fs::path> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) files.emplace(Lower(it->path().filename().string()), it->path());
  }
  if (error) throw InputError("--deps-from " + folder.string() + ": cannot list: " + error.message());
  return files;
}

}  // namespace

bool IsPartOfWindows(std::string_view dll) {
  const std::string name = Lower(dll);
  if (name.rfind("api-ms-win-", 0) == 0 || name.rfind("ext-ms-", 0) == 0) return true;
  return SystemDlls().count(name) != 0;
}

std::string ListOfNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

DependencyCheck CheckDependencies(std::vector<Entry>& entries, const std::vector<fs::path>& deps_from,
                                  bool main_is_library) {
  std::vector<std::map<std::string, fs::path>> folders;
  for (const fs::path& folder : deps_from) folders.push_back(FolderFiles(folder));

  DependencyCheck check;
  const std::string main_folder = FolderOf(entries.front().name);
  std::set<std::string> packed;
  for (const Entry& entry : entries) packed.insert(Lower(entry.name));

  // What is missing, by lower-case file name, in the order it was first met.
  struct Unresolved {
    std::string name;
    std::string file;
    std::uint16_t machine = 0;
    std::vector<std::string> importers;
  };
  std::vector<Unresolved> unresolved;
  auto note_missing = [&](const std::string& name, const std::string& file, std::uint16_t machine,
                          const std::string& importer) {
    for (Unresolved& known : unresolved) {
      if (Lower(known.file) == Lower(file)) {
        known.importers.push_back(importer);
        return;
      }
    }
    unresolved.push_back({name, file, machine, {importer}});
  };
  auto check_entry = [&](const Entry& entry, const std::string& bytes) {
    auto imports = ImportsOf(bytes);
    if (!imports) return;
    for (const std::string& dll : imports->dlls) {
      const std::string file = LoaderFileName(dll);
      if (packed.count(Lower(FolderOf(entry.name) + file)) || packed.count(Lower(main_folder + file))) continue;
      if (main_is_library && packed.count(Lower(file))) continue;
      if (IsPartOfWindows(file)) continue;
      note_missing(dll, file, imports->machine, entry.name);
    }
  };
  for (const Entry& entry : entries) {
    if (auto bytes = ImageBytes(entry)) check_entry(entry, *bytes);
  }

  // Each round adds what the folders hold of the missing DLLs, then checks the added
  // files' own imports; a round that adds nothing ends it.
  while (!folders.empty()) {
    std::vector<Unresolved> still;
    std::vector<std::pair<Entry, std::string>> added;
    for (Unresolved& missing : unresolved) {
      std::optional<std::pair<fs::path, std::string>> found;
      for (const auto& files : folders) {
        auto it = files.find(Lower(missing.file));
        if (it == files.end()) continue;
        std::string bytes = ReadWholeFile(it->second, FileOrigin::kUserInput);
        auto imports = ImportsOf(bytes);
        if (!imports || imports->machine != missing.machine) continue;
        found = {it->second, std::move(bytes)};
        break;
      }
      if (!found) {
        still.push_back(std::move(missing));
        continue;
      }
      Entry entry{main_folder + found->first.filename().string(), found->first, {}, false, "--deps-from"};
      packed.insert(Lower(entry.name));
      check.added.push_back({entry.name, entry.source, missing.importers});
      added.push_back({std::move(entry), std::move(found->second)});
    }
    unresolved = std::move(still);
    if (added.empty()) break;
    for (auto& [entry, bytes] : added) {
      check_entry(entry, bytes);
      entries.push_back(std::move(entry));
    }
  }
  if (!check.added.empty()) {
    std::stable_sort(entries.begin() + 1, entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  }
  for (Unresolved& missing : unresolved) check.missing.push_back({missing.name, std::move(missing.importers)});
  return check;
}

}  // namespace onefile
