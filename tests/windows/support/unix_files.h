// What Wine shows of the Linux side, for tests that must make links, owners and modes
// that Wine's own Windows calls cannot: the Unix name of a path, and a few system calls.
#pragma once

#include <string>

namespace testing_support {

// True when the tests run under Wine.
bool RunningOnWine();

// The Unix name that Wine gives a Windows path; empty when not under Wine.
std::string UnixName(const std::wstring& path);

// Makes link a symbolic link to target: a real Unix link under Wine (whose own
// CreateSymbolicLinkW answers TRUE and makes nothing), a Windows one elsewhere.
bool MakeLink(const std::wstring& link, const std::wstring& target, bool directory);

// Removes a link that the test made, never what it points to.
void RemoveLink(const std::wstring& link, bool directory);

// chmod(2) and chown(2) of the Unix file behind path, under Wine only; false elsewhere
// or when the call fails.
bool UnixChmod(const std::wstring& path, unsigned mode);
bool UnixChown(const std::wstring& path, unsigned user, unsigned group);

// The mode of the Unix file behind path (lstat(2): a link as the link), or -1 when it
// cannot be had (not under Wine, no such file).
long long UnixMode(const std::wstring& path);

// Gives path a POSIX access list that lets user read, write and enter it besides what
// its mode says (the group's bits become the list's mask, rwx); false where the file
// system keeps no access lists or not under Wine.
bool UnixGrantUser(const std::wstring& path, unsigned user);

// umask(2) of the test process, which the programs it starts inherit under Wine; returns
// the mask before, or -1 when not under Wine.
long long UnixUmask(unsigned mask);

// Starts the shell script as the Unix user and group given (no other groups), on the
// Linux side; false when it could not be started. Wine gives no handle of a Linux
// process, so the script itself must tell when it has ended.
bool StartAsUnixUser(unsigned user, unsigned group, const std::string& script);

// rename(2) from the Linux side, as another local user racing the launcher would (Wine's
// own MoveFileExW honours the launcher's open handles); MoveFileExW elsewhere.
bool UnixRename(const std::wstring& from, const std::wstring& to);

}  // namespace testing_support
