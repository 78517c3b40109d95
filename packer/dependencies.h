// Dependencies at pack time: every packed PE image's imported DLLs, resolved as the
// Windows loader would find them for that file in the unpacked folder, so that a DLL
// the application forgot is named when it is packed, not when a user starts it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packer/payload_writer.h"

namespace onefile {

// True when the DLL name (any letter case) is part of every Windows the launcher
// supports: an API set (api-ms-win-*, ext-ms-*) or a name of packer/system_dlls.txt.
// Redistributable runtimes (compilers' C and C++ runtimes, the DirectX extras) are not.
bool IsPartOfWindows(std::string_view dll);

// A DLL that some packed images import and that is neither packed where the loader
// looks for it nor part of Windows, as the first importer spells it, with the entry
// names of every importer in archive order.
struct MissingDll {
  std::string name;
  std::vector<std::string> importers;
};

// A DLL that --deps-from added: its entry name, the file it was copied from and the
// entries that import it.
struct AddedDll {
  std::string name;
  std::filesystem::path source;
  std::vector<std::string> importers;
};

struct DependencyCheck {
  std::vector<MissingDll> missing;
  std::vector<AddedDll> added;
};

// Checks the imports of every entry that is a PE image (entries in archive order, the
// main entry first; they passed CheckEntries). An imported DLL is found when an entry
// of its name, letter case aside, lies in the importer's folder or the main entry's (and
// for a DLL main entry, main_is_library, at the top of the unpacked folder, which the
// launcher adds to the DLL search), or when it is part of Windows. A DLL found nowhere is looked for in the folders of
// deps_from, in order, by name in any letter case, among files of the importer's
// machine; one found there is added to entries beside the main entry (entries after
// the main one kept sorted by name) and its own imports are checked in turn. What is
// still missing is returned, not refused: the caller warns or refuses. InputError for a
// deps_from folder that is none; the error of ReadWholeFile for an unreadable file.
DependencyCheck CheckDependencies(std::vector<Entry>& entries, const std::vector<std::filesystem::path>& deps_from,
                                  bool main_is_library);

// "a", "a and b", "a, b and c": the names as a warning lists them.
std::string ListOfNames(const std::vector<std::string>& names);

}  // namespace onefile
