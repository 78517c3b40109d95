// In-process tests run many launcher runs in one process: the launcher's module state
// is started over between them.
#pragma once

#include <string>
#include <vector>

#include "packer/payload_writer.h"

namespace testing_support {

// The state a fresh process has before it unpacks: an empty directory cache, no main
// entry, no folder made by this run (so a clean-up deletes nothing).
void ResetLauncherState();

// Makes folder the one this run made, as create_target_directory records it, so that a
// clean-up deletes it.
void MarkFolderMade(const std::wstring& folder);

// What parent mode does with the payload: entries become the test payload, which is
// opened, extracted into folder and closed.
void Extract(const std::wstring& folder, const std::vector<onefile::Entry>& entries);

}  // namespace testing_support
