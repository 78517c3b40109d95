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

// Refuses a list of entries by throwing InputError at the first problem found, and otherwise
// returns the kind that CheckMainEntry gave the main entry. The loop collects the names in entry
// order, so the index pairs from the later checks also lead back to the source paths that the
// messages quote. Entry 0 is the main entry, so the caller must pass at least one.
MainKind CheckEntries(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    std::string source = entry.source.string();
    std::error_code error;
    // With the error_code overload a missing path gives false instead of a filesystem_error, so it
    // ends as an InputError too, as a folder does.
    if (!fs::is_regular_file(entry.source, error)) throw InputError(source + ": not a readable file");
    if (access(source.c_str(), R_OK) != 0) throw InputError(source + ": cannot read");
    if (auto problem = EntryNameProblem(entry.name)) {
      throw InputError(source + ": entry name " + Quoted(entry.name) + " " + *problem);
    }
    names.push_back(entry.name);
  }
  if (auto duplicate = FindDuplicateName(names)) {
    const Entry& first = entries[duplicate->first];
    const Entry& second = entries[duplicate->second];
    throw InputError("entry name " + Quoted(second.name) + " is packed twice: from " + first.source.string() + " and from " +
                     second.source.string());
  }
  // "a.dll" packed twice has already ended above; "A.dll" beside "a.dll" ends here.
  if (auto collision = FindCaseCollision(names)) {
    const Entry& first = entries[collision->first];
    const Entry& second = entries[collision->second];
    throw InputError(second.source.string() + ": entry name " + Quoted(second.name) + " names the same file on Windows as " +
                     Quoted(first.name) + " (from " + first.source.string() + "); letter case does not tell them apart");
  }
  // For example an entry "data" and another inside a folder "data": first is the file, second the
  // one below it.
  if (auto clash = FindFileFolderClash(names)) {
    const Entry& file = entries[clash->first];
    const Entry& below = entries[clash->second];
    throw InputError(below.source.string() + ": entry name " + Quoted(below.name) + " lies in a folder " +
                     Quoted(file.name) + " that is packed as a file (from " + file.source.string() +
                     "); the launcher could unpack neither");
  }
  const std::string main_source = entries[0].source.string();
  MainEntryCheck main = CheckMainEntry(ReadWholeFile(entries[0].source, FileOrigin::kUserInput), entries[0].name);
  if (main.problem) throw InputError(main_source + ": main entry " + *main.problem);
  // Only a warning, since the temporary folder's real length is known on the target machine alone.
  // It comes after the last throw, so a refused list prints none. 4095 units are the launcher's
  // 4096-unit path buffer less its terminator.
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
