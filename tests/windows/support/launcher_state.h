// In-process tests run many launcher runs in one process: the launcher's module state
// is started over between them.
#pragma once

#include <string>

namespace testing_support {

// The state a fresh process has before it unpacks: an empty directory cache, no main
// entry, no folder made by this run (so a clean-up deletes nothing).
void ResetLauncherState();

// Makes folder the one this run made, as create_target_directory records it, so that a
// clean-up deletes it.
void MarkFolderMade(const std::wstring& folder);

}  // namespace testing_support
