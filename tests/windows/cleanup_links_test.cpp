// in-process
// The clean-up removes links inside the target directory as links: what they point to,
// outside the tree, stays whole, and the target directory is gone afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fixture_paths.h"
#include "launcher/cleanup.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/target_directory.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "process_runner.h"

namespace {

using testing_support::WriteWholeFile;
using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchDirectory;

// x86-64 Linux system call number of symlink(2).
constexpr long kLinuxSyscallSymlink = 88;
constexpr long kLinuxSyscallUnlink = 87;

// The Unix name that Wine gives a Windows path; empty when not under Wine.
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

// Makes link a symbolic link to target: a real Unix link under Wine (whose own
// CreateSymbolicLinkW answers TRUE and makes nothing), a Windows one elsewhere.
bool MakeLink(const std::wstring& link, const std::wstring& target, bool directory) {
  std::string unix_target = UnixName(target);
  if (unix_target.empty()) {
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) != 0;
  }
  // The link's folder exists, the link does not yet: convert the folder and add the name.
  size_t slash = link.rfind(L'\\');
  std::string unix_link = UnixName(link.substr(0, slash)) + "/" + testing_support::Narrow(link.substr(slash + 1));
  long result = kLinuxSyscallSymlink;
  __asm__ volatile("syscall" : "+a"(result) : "D"(unix_target.c_str()), "S"(unix_link.c_str()) : "rcx", "r11", "memory");
  return result == 0;
}

// Removes a link that the test made, never what it points to (see MakeLink).
void RemoveLink(const std::wstring& link, bool directory) {
  std::string unix_link = UnixName(link);
  if (unix_link.empty()) {
    directory ? RemoveDirectoryW(link.c_str()) : DeleteFileW(link.c_str());
    return;
  }
  long result = kLinuxSyscallUnlink;
  __asm__ volatile("syscall" : "+a"(result) : "D"(unix_link.c_str()) : "rcx", "r11", "memory");
}

// A scratch folder with a precious folder outside the target directory and a target
// directory holding ordinary files; the test adds links.
class CleanupLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ScratchDirectory();
    outside_ = root_ + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(outside_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((outside_ + L"\\inner").c_str(), nullptr));
    WriteWholeFile(outside_ + L"\\precious.txt", "keep me");
    WriteWholeFile(outside_ + L"\\inner\\deep.txt", "keep me too");
    target_ = root_ + L"\\onefile_target";
    ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr));
    WriteWholeFile(target_ + L"\\main.dll", "unpacked");
    WriteWholeFile(target_ + L"\\sub\\data.txt", "unpacked");
    wcscpy(target_directory, target_.c_str());
    extraction_started = true;
    target_directory_created = true;
  }

  void ExpectOutsideWhole() {
    EXPECT_EQ(ListDirectory(outside_), L"inner,precious.txt");
    EXPECT_EQ(ReadWholeFile(outside_ + L"\\precious.txt"), "keep me");
    EXPECT_EQ(ReadWholeFile(outside_ + L"\\inner\\deep.txt"), "keep me too");
  }

  std::wstring root_, outside_, target_;
};

TEST_F(CleanupLinksTest, LinksAnywhereInTheTreeGoAsLinksAndTheirTargetsStay) {
  // Folder and file links, at the top and one level down, all pointing out of the tree.
  struct LinkCase {
    const wchar_t* link;
    const wchar_t* target;
    bool directory;
  };
  static const LinkCase kLinks[] = {
      {L"\\to_folder", L"\\outside", true},
      {L"\\sub\\to_inner", L"\\outside\\inner", true},
      {L"\\to_file.txt", L"\\outside\\precious.txt", false},
      {L"\\sub\\to_deep.txt", L"\\outside\\inner\\deep.txt", false},
  };
  for (const LinkCase& link : kLinks) {
    SCOPED_TRACE(testing_support::Narrow(link.link));
    ASSERT_TRUE(MakeLink(target_ + link.link, root_ + link.target, link.directory));
  }
  // Through the link the outside is visible: the shell would delete it from here.
  ASSERT_TRUE(PathExists(target_ + L"\\to_folder\\precious.txt"));

  cleanup_and_release();

  ExpectOutsideWhole();
  EXPECT_FALSE(PathExists(target_)) << ListDirectory(target_);
  EXPECT_EQ(ListDirectory(root_), L"outside");
}

TEST_F(CleanupLinksTest, ALinkInsideALinkedFolderIsNeverReached) {
  // A link in the outside folder, reachable only through the link in the tree: the walk
  // must not follow the first link, so the second one stays as it is.
  ASSERT_TRUE(CreateDirectoryW((root_ + L"\\elsewhere").c_str(), nullptr));
  ASSERT_TRUE(MakeLink(outside_ + L"\\back", root_ + L"\\elsewhere", true));
  ASSERT_TRUE(MakeLink(target_ + L"\\to_folder", outside_, true));

  cleanup_and_release();

  EXPECT_FALSE(PathExists(target_));
  EXPECT_EQ(ListDirectory(outside_), L"back,inner,precious.txt");
  EXPECT_EQ(ReadWholeFile(outside_ + L"\\precious.txt"), "keep me");
  // The scratch folder's own removal would follow it (as the shell does).
  RemoveLink(outside_ + L"\\back", true);
}

TEST_F(CleanupLinksTest, ATargetDirectoryReplacedByALinkIsRemovedAsTheLink) {
  // Someone swapped the target directory for a link to the outside folder.
  ASSERT_TRUE(testing_support::RemoveTree(target_));
  ASSERT_TRUE(MakeLink(target_, outside_, true));
  ASSERT_TRUE(PathExists(target_ + L"\\precious.txt"));

  cleanup_and_release();

  ExpectOutsideWhole();
  EXPECT_FALSE(PathExists(target_));
}

TEST_F(CleanupLinksTest, ATreeWithoutLinksIsDeletedWhole) {
  cleanup_and_release();
  EXPECT_FALSE(PathExists(target_));
  ExpectOutsideWhole();
}

}  // namespace
