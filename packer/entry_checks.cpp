// Names are checked first, then the pairs of names, then the main entry's bytes: the
// cheapest refusal comes first.
#include "packer/entry_checks.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "packer/entry_names.h"
#include "packer/errors.h"
#include "packer/files.h"

namespace onefile {
namespace fs = std::filesystem;

namespace {

// How an error line names the file of an entry: the option that gave it, then its path.
std::string Given(const Entry& entry) {
  return entry.option.empty() ? entry.source.string() : entry.option + " " + entry.source.string();
}

}  // namespace

MainKind CheckEntries(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    std::string source = entry.source.string();
    try {
      RequireRegularFile(entry.source, FileOrigin::kUserInput);
    } catch (const InputError& error) {
      throw InputError(entry.option.empty() ? error.what() : entry.option + " " + error.what());
    }
    if (access(source.c_str(), R_OK) != 0) throw InputError(Given(entry) + ": cannot read");
    if (auto problem = EntryNameProblem(entry.name)) {
      throw InputError(Given(entry) + ": entry name " + Quoted(entry.name) + " " + *problem);
    }
    names.push_back(entry.name);
  }
  if (auto duplicate = FindDuplicateName(names)) {
    const Entry& first = entries[duplicate->first];
    const Entry& second = entries[duplicate->second];
    throw InputError("entry name " + Quoted(second.name) + " is packed twice: from " + Given(first) + " and from " +
                     Given(second));
  }
  if (auto collision = FindCaseCollision(names)) {
    const Entry& first = entries[collision->first];
    const Entry& second = entries[collision->second];
    throw InputError(Given(second) + ": entry name " + Quoted(second.name) + " names the same file on Windows as " +
                     Quoted(first.name) + " (from " + Given(first) + "); letter case does not tell them apart");
  }
  if (auto clash = FindFileFolderClash(names)) {
    const Entry& file = entries[clash->first];
    const Entry& below = entries[clash->second];
    throw InputError(Given(below) + ": entry name " + Quoted(below.name) + " lies in a folder " +
                     Quoted(file.name) + " that is packed as a file (from " + Given(file) +
                     "); the launcher could unpack neither");
  }
  MainEntryCheck main = CheckMainEntry(ReadWholeFile(entries[0].source, FileOrigin::kUserInput), entries[0].name);
  if (main.problem) throw InputError(Given(entries[0]) + ": main entry " + *main.problem);
  for (const Entry& entry : entries) {
    if (EntryPathMayOverflow(entry.name)) {
      std::fprintf(stderr,
                   "onefile-pack: warning: %s: entry name %s may not fit the launcher's 4095-unit path below a "
                   "typical temporary folder\n",
                   Printable(entry.source.string()).c_str(), Printable(Quoted(entry.name)).c_str());
    }
  }
  return main.kind;
}


}  // namespace onefile
