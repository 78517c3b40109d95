// Symbolic links for the clean-up tests: real Unix links under Wine (whose own
// CreateSymbolicLinkW answers TRUE and makes nothing), Windows links elsewhere.
#pragma once

#include <string>

namespace testing_support {

// The Unix name that Wine gives a Windows path; empty when not under Wine.
std::string UnixName(const std::wstring& path);

// Makes link a symbolic link to target (a folder when directory is true).
bool MakeLink(const std::wstring& link, const std::wstring& target, bool directory);

// Removes a link that the test made, never what it points to.
void RemoveLink(const std::wstring& link, bool directory);

}  // namespace testing_support
