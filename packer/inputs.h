// Where a build's files come from: --main, --dir folders walked and --add files, put in
// archive order before anything about them is checked.
#pragma once

#include <string>
#include <vector>

#include "packer/payload_writer.h"

namespace onefile {

// One file given on the command line and the entry name it gets.
struct SourceSpec {
  std::string source;  // UTF-8 path as typed
  std::string name;
};

// SOURCE[=NAME]; NAME defaults to the file's name. A path that exists as given is a
// source without a name, even if it holds "=".
SourceSpec ParseSource(const std::string& spec);

struct Inputs {
  SourceSpec main;
  std::vector<std::string> dirs;   // UTF-8 paths as typed
  std::vector<SourceSpec> adds;
};

// The entries of inputs in archive order: the main entry first, then every file below
// the folders (named relative to their folder, "\" between levels) and the added files,
// sorted by their UTF-8 names; the main entry found in a folder again is packed once.
// Links keep their own names: a link to a file is packed with that file's bytes, a link
// to a folder is walked like a folder. InputError naming the path for a folder that is
// none, a dangling link, a link loop, or anything else than files and folders. Names
// and files are not checked yet (CheckEntries).
std::vector<Entry> CollectInputs(const Inputs& inputs);

}  // namespace onefile
