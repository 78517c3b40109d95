// Rules for the names of payload entries: what Windows accepts as a relative file path
// and what the launcher's fixed buffers hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/entry_name_rules.h"
#include "base/path_spec_format.h"

namespace onefile {

// The launcher's entry name buffer, the terminator not counted.
inline constexpr std::size_t kMaxNameUnits = ENTRY_NAME_MAX_UNITS;

// The launcher's entry path buffer, the terminator not counted.
inline constexpr std::size_t kMaxEntryPathUnits = WIDE_PATH_CAPACITY - 1;

// Length of the target directory and its "\" on a typical machine:
// "C:\Users\" + a 20-character user name + "\AppData\Local\Temp" (48), then "\", the
// longest run folder name (37) and "\".
inline constexpr std::size_t kTypicalTargetPrefixUnits = 48 + 1 + RUN_FOLDER_NAME_LENGTH_MAX + 1;

// Why name (UTF-8, "\" between levels) cannot be an entry name, or nothing when it can.
std::optional<std::string> EntryNameProblem(const std::string& name);

// The same for a name as the archive stores it, in UTF-16 units.
std::optional<std::string> EntryNameProblem(const std::u16string& units);

// The name folded as Windows compares file names (letter case ignored).
std::u16string FoldCase(const std::u16string& name);

// The first pair of names (in the given order) that are byte for byte the same; nothing
// when all differ.
std::optional<std::pair<std::size_t, std::size_t>> FindDuplicateName(const std::vector<std::string>& names);

// The first pair of names (in the given order) that differ only in letter case, so
// Windows opens one file for both; nothing when there is none. Exact duplicates are
// FindDuplicateName's to report.
std::optional<std::pair<std::size_t, std::size_t>> FindCaseCollision(const std::vector<std::string>& names);

// The first pair (file, below) of names where below lies inside a folder that file, a
// file itself, names (letter case ignored: "Lib" and "lib\\x.dll"); nothing when there is
// none. The launcher could make neither the folder nor the file inside it.
std::optional<std::pair<std::size_t, std::size_t>> FindFileFolderClash(const std::vector<std::string>& names);

// True when target prefix, name and terminator would not fit the launcher's entry path on
// a machine with a temporary folder of typical length.
bool EntryPathMayOverflow(const std::string& name);

}  // namespace onefile
