// Symbolic links for the clean-up tests.
#include "links.h"

#include <windows.h>

#include "process_runner.h"

namespace testing_support {

namespace {

// x86-64 Linux system call numbers of symlink(2) and unlink(2).
constexpr long kLinuxSyscallSymlink = 88;
constexpr long kLinuxSyscallUnlink = 87;

}  // namespace

std::string UnixName(const std::wstring& path) {
  using UnixNameFunction = char*(CDECL*)(LPCWSTR);
  auto unix_name = reinterpret_cast<UnixNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(path.c_str());
  if (name == nullptr) return {};
  std::string out = name;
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
  std::string unix_link = UnixName(link.substr(0, slash)) + "/" + Narrow(link.substr(slash + 1));
  long result = kLinuxSyscallSymlink;
  __asm__ volatile("syscall" : "+a"(result) : "D"(unix_target.c_str()), "S"(unix_link.c_str()) : "rcx", "r11", "memory");
  return result == 0;
}

void RemoveLink(const std::wstring& link, bool directory) {
  std::string unix_link = UnixName(link);
  if (unix_link.empty()) {
    directory ? RemoveDirectoryW(link.c_str()) : DeleteFileW(link.c_str());
    return;
  }
  long result = kLinuxSyscallUnlink;
  __asm__ volatile("syscall" : "+a"(result) : "D"(unix_link.c_str()) : "rcx", "r11", "memory");
}

}  // namespace testing_support
