// Linux system calls made straight from a Windows test under Wine (x86-64 numbering).
#include "unix_files.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "process_runner.h"

namespace testing_support {
namespace {

constexpr long long kSyscallChmod = 90;
constexpr long long kSyscallChown = 92;
constexpr long long kSyscallSymlink = 88;
constexpr long long kSyscallUnlink = 87;
constexpr long long kSyscallRename = 82;
constexpr long long kSyscallLstat = 6;
constexpr long long kSyscallUmask = 95;
// struct stat on x86-64 Linux, and where st_mode lies in it.
constexpr size_t kStatSize = 144;
constexpr size_t kStatModeOffset = 24;

// 64-bit arguments and result: Windows' long has 32 bits.
long long Syscall3(long long number, const void* a, long long b, long long c) {
  long long result = number;
  // The kernel takes the number and returns the result in rax, and overwrites rcx and r11. The
  // memory clobber makes strings passed by pointer be written out first. Failure comes back as a
  // negative errno, so callers compare with 0.
  __asm__ volatile("syscall" : "+a"(result) : "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}

constexpr long long kSyscallSetxattr = 188;

long long Syscall5(long long number, const void* a, const void* b, const void* c, long long d, long long e) {
  long long result = number;
  register long long r10 __asm__("r10") = d;
  register long long r8 __asm__("r8") = e;
  __asm__ volatile("syscall"
                   : "+a"(result)
                   : "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return result;
}

}  // namespace

bool RunningOnWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

std::string UnixName(const std::wstring& path) {
  using UnixNameFunction = char*(CDECL*)(LPCWSTR);
  auto unix_name = reinterpret_cast<UnixNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  if (name == nullptr) return {};
  std::string out = name;
  // Wine allocates the name on the process heap, so it is copied before being freed here.
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

bool MakeLink(const std::wstring& link, const std::wstring& target, bool directory) {
  std::string unix_target = UnixName(target);
  if (unix_target.empty()) {
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) != 0;
  }
  // The link's folder exists, the link does not yet: convert the folder and add the name.
  size_t slash = link.rfind(L'\\');
  // The link path must contain a backslash: C:\\t\\a becomes the Unix name of C:\\t, then "/a".
  std::string unix_link = UnixName(link.substr(0, slash)) + "/" + Narrow(link.substr(slash + 1));
  return Syscall3(kSyscallSymlink, unix_target.c_str(), reinterpret_cast<long long>(unix_link.c_str()), 0) == 0;
}

bool UnixChmod(const std::wstring& path, unsigned mode) {
  std::string name = UnixName(path);
  // The empty check comes first, so no Linux call number reaches a Windows kernel.
  return !name.empty() && Syscall3(kSyscallChmod, name.c_str(), static_cast<long long>(mode), 0) == 0;
}

bool UnixChown(const std::wstring& path, unsigned user, unsigned group) {
  std::string name = UnixName(path);
  return !name.empty() && Syscall3(kSyscallChown, name.c_str(), static_cast<long long>(user), static_cast<long long>(group)) == 0;
}

long long UnixMode(const std::wstring& path) {
  std::string name = UnixName(path);
  unsigned char status[kStatSize] = {};
  if (name.empty() || Syscall3(kSyscallLstat, name.c_str(), reinterpret_cast<long long>(status), 0) != 0) return -1;
  unsigned mode = 0;
  memcpy(&mode, status + kStatModeOffset, sizeof mode);
  return mode;
}

bool StartAsUnixUser(unsigned user, unsigned group, const std::string& script) {
  std::wstring line = L"Z:\\usr\\bin\\setpriv --reuid=" + std::to_wstring(user) + L" --regid=" + std::to_wstring(group) +
                      L" --clear-groups /bin/sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, /* bInheritHandles */ FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return true;
}

bool UnixGrantUser(const std::wstring& path, unsigned user) {
  std::string name = UnixName(path);
  if (name.empty()) return false;
  // The kernel's posix_acl_xattr: version 2, then (tag, permissions, id) entries sorted
  // by tag: the owner, the named user, the owning group, the mask, the others.
  struct Entry {
    uint16_t tag, permissions;
    uint32_t id;
  };
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  const Entry entries[] = {{0x01, 7, kNoId}, {0x02, 7, user}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}};
  unsigned char value[4 + sizeof entries];
  const uint32_t version = 2;
  memcpy(value, &version, 4);
  memcpy(value + 4, entries, sizeof entries);
  return Syscall5(kSyscallSetxattr, name.c_str(), "system.posix_acl_access", value, sizeof value, 0) == 0;
}

long long UnixUmask(unsigned mask) {
  if (!RunningOnWine()) return -1;
  return Syscall3(kSyscallUmask, reinterpret_cast<const void*>(static_cast<uintptr_t>(mask)), 0, 0);
}

// The Unix name of a path whose folder exists and whose last component may not.
std::string UnixNameOfNew(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  return UnixName(path.substr(0, slash)) + "/" + Narrow(path.substr(slash + 1));
}

bool UnixRename(const std::wstring& from, const std::wstring& to) {
  if (!RunningOnWine()) return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
  std::string unix_from = UnixName(from);
  std::string unix_to = UnixNameOfNew(to);
  // Unlike the MoveFileExW call above, which has no replace flag, rename(2) replaces an existing
  // destination file.
  return Syscall3(kSyscallRename, unix_from.c_str(), reinterpret_cast<long long>(unix_to.c_str()), 0) == 0;
}

void RemoveLink(const std::wstring& link, bool directory) {
  std::string unix_link = UnixName(link);
  if (unix_link.empty()) {
    directory ? RemoveDirectoryW(link.c_str()) : DeleteFileW(link.c_str());
    return;
  }
  // unlink removes the symbolic link itself, even one to a folder, so directory is not consulted
  // here.
  Syscall3(kSyscallUnlink, unix_link.c_str(), 0, 0);
}

}  // namespace testing_support
