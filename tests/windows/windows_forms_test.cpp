// in-process
// The Windows forms of the platform table, run under Wine where Wine cannot show what
// Windows does: the access lists and owners that Windows keeps (Wine makes them up from
// the Unix mode) come through the system-call seam, and so does a reparse point, which
// Wine never shows for a file. And the choice of the table itself.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "fixture_paths.h"
#include "process_runner.h"
#include "system_call_hook.h"
#include "target/cached/trusted_chain.h"
#include "target/platform.h"
#include "target/run_folder/owner.h"
#include "target/trust/folder_trust.h"

namespace {

using testing_support::HookSystemCall;
using testing_support::PathExists;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

// The current user's SID as text, for the descriptors of the rows.
std::wstring UserSidText() {
  unsigned char user[SECURITY_MAX_SID_SIZE];
  DWORD error = 0;
  if (!current_user_sid(user, &error)) return L"";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user, &text)) return L"";
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// The descriptor that the stand-ins below answer with, as SDDL ("U" stands for the
// current user's SID).
std::wstring served_sddl;
int security_queries = 0;

std::wstring WithUser(std::wstring sddl) {
  const std::wstring user = UserSidText();
  for (size_t at = sddl.find(L"{U}"); at != std::wstring::npos; at = sddl.find(L"{U}")) sddl.replace(at, 3, user);
  return sddl;
}

// Fills what GetSecurityInfo and GetNamedSecurityInfoW hand back from served_sddl: owner
// and DACL point into the descriptor, which the caller frees with LocalFree.
DWORD Serve(PSID* owner, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
  ++security_queries;
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(served_sddl.c_str(), SDDL_REVISION_1, &made, nullptr)) {
    return GetLastError();
  }
  BOOL defaulted = FALSE;
  if (owner != nullptr && !GetSecurityDescriptorOwner(made, owner, &defaulted)) *owner = nullptr;
  if (dacl != nullptr) {
    BOOL present = FALSE;
    if (!GetSecurityDescriptorDacl(made, &present, dacl, &defaulted) || !present) *dacl = nullptr;
  }
  *descriptor = made;
  return ERROR_SUCCESS;
}

DWORD WINAPI ServedSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL* dacl, PACL*,
                                PSECURITY_DESCRIPTOR* descriptor) {
  return Serve(owner, dacl, descriptor);
}

DWORD WINAPI ServedNamedSecurityInfo(LPCWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL* dacl,
                                     PACL*, PSECURITY_DESCRIPTOR* descriptor) {
  return Serve(owner, dacl, descriptor);
}

// TrustedInstaller's service SID: it owns the system's own folders on Windows.
constexpr const wchar_t* kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct SecurityRow {
  const char* label;
  const wchar_t* sddl;
  bool chain_trusted;        // a chain every level of which is so (target/trust/)
  bool kept_folder_ours;     // the kept folder, owner-only
};

// Owners and access lists that Wine cannot keep, each as the two checks must judge it.
const SecurityRow kSecurityRows[] = {
    {"the user's own, owner-only", L"O:{U}D:P(A;;FA;;;{U})", true, true},
    {"the user's, SYSTEM too", L"O:{U}D:P(A;;FA;;;{U})(A;;FA;;;SY)", true, true},
    {"owned by Administrators", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)", true, false},
    {"owned by SYSTEM", L"O:SYD:P(A;;FA;;;SY)", true, false},
    {"owned by TrustedInstaller", L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;SY)",
     true, false},
    {"others may write", L"O:{U}D:P(A;;FA;;;{U})(A;;FW;;;WD)", false, false},
    // Create-only at every level: one such level must be followed by a closed one.
    {"others may add a folder", L"O:{U}D:P(A;;FA;;;{U})(A;;0x4;;;BU)", false, false},
    {"others may change the access list", L"O:{U}D:P(A;;FA;;;{U})(A;;WD;;;AU)", false, false},
    {"others may only read", L"O:{U}D:P(A;;FA;;;{U})(A;;FR;;;WD)", true, false},
    {"a deny entry for others", L"O:{U}D:P(D;;FA;;;WD)(A;;FA;;;{U})", true, false},
    {"others' write only inherited below", L"O:{U}D:P(A;;FA;;;{U})(A;OICIIO;FA;;;WD)", true, false},
    {"no access list at all", L"O:{U}", false, false},
    {"an allowed entry of another kind", L"O:{U}D:P(A;;FA;;;{U})(OA;;FR;;;WD)", false, false},
    {"a descriptor that cannot be read", L"not a descriptor", false, false},
    {"another user owns it", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", false, false},
};

class WindowsForms : public ::testing::Test {
 protected:
  void SetUp() override {
    use_platform(&windows_platform);
    folder_ = ScratchDirectory() + L"\\level";
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    ASSERT_FALSE(UserSidText().empty());
    security_queries = 0;
  }
  void TearDown() override {
    HookSystemCall("GetSecurityInfo", nullptr);
    HookSystemCall("GetNamedSecurityInfoW", nullptr);
    use_platform(nullptr);
  }
  std::wstring folder_;
};

TEST_F(WindowsForms, AChainIsTrustedOnlyWhenNobodyButTheUserOrTheSystemCanChangeALevel) {
  HookSystemCall("GetSecurityInfo", reinterpret_cast<void*>(&ServedSecurityInfo));
  for (const SecurityRow& row : kSecurityRows) {
    SCOPED_TRACE(row.label);
    served_sddl = WithUser(row.sddl);
    int before = security_queries;
    folder_chain chain = FOLDER_CHAIN_EMPTY;
    DWORD error = 0;
    EXPECT_EQ(windows_platform.check_folder_chain(folder_.c_str(), /* may_create */ false, &chain, &error),
              row.chain_trusted);
    EXPECT_GT(security_queries, before) << "no level's own descriptor was asked";
    release_folder_chain(&chain);
  }
  // A level that is missing is made when allowed, then checked like any other.
  served_sddl = WithUser(kSecurityRows[0].sddl);
  const std::wstring below = folder_ + L"\\made";
  folder_chain chain = FOLDER_CHAIN_EMPTY;
  DWORD error = 0;
  EXPECT_TRUE(windows_platform.check_folder_chain(below.c_str(), /* may_create */ true, &chain, &error));
  EXPECT_TRUE(PathExists(below));
  release_folder_chain(&chain);
  EXPECT_FALSE(
      windows_platform.check_folder_chain((folder_ + L"\\missing").c_str(), /* may_create */ false, &chain, &error));
}

TEST_F(WindowsForms, AKeptFolderIsOursOnlyWhenOwnedByTheUserAndOpenToNobodyElse) {
  HookSystemCall("GetNamedSecurityInfoW", reinterpret_cast<void*>(&ServedNamedSecurityInfo));
  for (const SecurityRow& row : kSecurityRows) {
    SCOPED_TRACE(row.label);
    served_sddl = WithUser(row.sddl);
    EXPECT_EQ(windows_platform.owned_by_user_alone(folder_.c_str()), row.kept_folder_ours);
  }
}

TEST_F(WindowsForms, OnlyAFolderTheUserOwnsIsGivenTheOwnerOnlyAccessAgain) {
  HookSystemCall("GetSecurityInfo", reinterpret_cast<void*>(&ServedSecurityInfo));
  unsigned char user[SECURITY_MAX_SID_SIZE];
  DWORD error = 0;
  ASSERT_TRUE(current_user_sid(user, &error));
  HANDLE handle = CreateFileW(folder_.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  struct Row {
    const char* label;
    const wchar_t* sddl;
    bool ours;
  };
  static const Row kRows[] = {
      {"the user's, open to others", L"O:{U}D:P(A;;FA;;;{U})(A;;FA;;;WD)", true},
      {"Administrators'", L"O:BAD:P(A;;FA;;;BA)", false},
      {"TrustedInstaller's", L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;SY)",
       false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    served_sddl = WithUser(row.sddl);
    EXPECT_EQ(windows_platform.owned_by_user(folder_.c_str(), handle, user), row.ours);
  }
  CloseHandle(handle);
}

TEST_F(WindowsForms, AReparsePointGoesAsItselfAndAnythingElseIsNoLink) {
  // Wine shows no reparse point for a link to a file; the walk's attributes say it here.
  const std::wstring link_folder = folder_ + L"\\junction";
  const std::wstring link_file = folder_ + L"\\symlink.txt";
  ASSERT_TRUE(CreateDirectoryW(link_folder.c_str(), nullptr));
  WriteWholeFile(link_file, "the link itself");
  const std::wstring plain = folder_ + L"\\plain.txt";
  WriteWholeFile(plain, "plain");
  struct Row {
    const char* label;
    const std::wstring* path;
    DWORD attributes;
    enum link_removal expected;
    bool gone;
  };
  const Row kRows[] = {
      {"a plain file", &plain, FILE_ATTRIBUTE_ARCHIVE, NOT_A_LINK, false},
      {"a plain folder", &folder_, FILE_ATTRIBUTE_DIRECTORY, NOT_A_LINK, false},
      {"a folder link", &link_folder, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, LINK_REMOVED, true},
      {"a file link", &link_file, FILE_ATTRIBUTE_REPARSE_POINT, LINK_REMOVED, true},
      {"a link already gone", &link_file, FILE_ATTRIBUTE_REPARSE_POINT, LINK_STAYS, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(windows_platform.remove_if_link(row.path->c_str(), row.attributes, /* is_root */ false), row.expected);
    EXPECT_EQ(PathExists(*row.path), !row.gone);
  }
  EXPECT_FALSE(windows_platform.folder_hides_link(folder_.c_str()));
  EXPECT_TRUE(PathExists(plain));
}

// The chain's stand-in: every level is the user's alone, but the one whose final path
// ends with untrusted_level, which anybody may write into.
std::wstring untrusted_level;
DWORD WINAPI ServedChainSecurityInfo(HANDLE handle, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*,
                                     PACL* dacl, PACL*, PSECURITY_DESCRIPTOR* descriptor) {
  wchar_t path[MAX_PATH * 2] = {};
  DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 2, 0);
  std::wstring final_path(path, length < MAX_PATH * 2 ? length : 0);
  bool open_to_others = !untrusted_level.empty() && final_path.size() >= untrusted_level.size() &&
                        final_path.compare(final_path.size() - untrusted_level.size(), untrusted_level.size(),
                                           untrusted_level) == 0;
  served_sddl = WithUser(open_to_others ? L"O:{U}D:P(A;;FA;;;{U})(A;;FA;;;WD)" : L"O:{U}D:P(A;;FA;;;{U})");
  return Serve(owner, dacl, descriptor);
}

TEST_F(WindowsForms, TheChainFromTheFileSystemsRootDownIsHeldOnlyWhenEveryLevelIsTrusted) {
  // Every level from the drive's root down, TEMP's parents too; the levels below TEMP
  // are made where missing.
  const std::wstring temp = folder_;
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  HookSystemCall("GetSecurityInfo", reinterpret_cast<void*>(&ServedChainSecurityInfo));
  struct Row {
    const char* label;
    std::wstring final_directory;
    const wchar_t* untrusted;  // the level that others may change; nullptr: none
    bool held;
  };
  // "\\" and the name of the folder that holds TEMP.
  const std::wstring scratch = temp.substr(0, temp.rfind(L'\\'));
  const std::wstring above_temp = scratch.substr(scratch.rfind(L'\\'));
  const Row kRows[] = {
      {"every level the user's", temp + L"\\cache\\app\\0123", nullptr, true},
      {"the root open to others", temp + L"\\cache\\app\\0123", L"\\level", false},
      {"a level below open to others", temp + L"\\cache\\app\\0123", L"\\cache", false},
      {"the level that holds the folder open to others", temp + L"\\cache\\app\\0123", L"\\app", false},
      {"a level above TEMP open to others", temp + L"\\cache\\app\\0123", above_temp.c_str(), false},
      {"outside TEMP, checked from the root the same way", temp.substr(0, temp.rfind(L'\\')) + L"\\elsewhere\\0123",
       nullptr, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    untrusted_level = row.untrusted != nullptr ? row.untrusted : L"";
    EXPECT_EQ(hold_trusted_chain(row.final_directory.c_str()), row.held);
  }
  EXPECT_TRUE(PathExists(temp + L"\\cache\\app")) << "the levels below the root are made";
  EXPECT_FALSE(PathExists(temp + L"\\cache\\app\\0123")) << "the final folder is not the chain's to make";
}

const char* pretended_host = nullptr;
const char* pretended_version = nullptr;
void CDECL PretendedHostVersion(const char** system_name, const char** release) {
  *system_name = pretended_host;
  *release = "1.0";
}
const char* CDECL PretendedVersion(void) { return pretended_version; }

TEST(PlatformChoice, TheTableFollowsTheSystemAndTheHostUnderWine) {
  struct Row {
    const char* version;
    const char* host;
    const struct platform* expected;
  };
  static const Row kRows[] = {
      {nullptr, nullptr, &windows_platform},           // not Wine
      {"8.0", "Linux", &wine_linux_platform},
      {"8.0", "Darwin", &wine_elsewhere_platform},
      {"8.0", "FreeBSD", &wine_elsewhere_platform},
      {"8.0", nullptr, &wine_elsewhere_platform},      // a Wine without the host query
  };
  HookSystemCall("wine_get_version", reinterpret_cast<void*>(&PretendedVersion));
  HookSystemCall("wine_get_host_version", reinterpret_cast<void*>(&PretendedHostVersion));
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.version ? row.version : "-") + " " + (row.host ? row.host : "-"));
    pretended_version = row.version;
    pretended_host = row.host;
    use_platform(nullptr);
    EXPECT_EQ(current_platform(), row.expected) << current_platform()->name;
    // Chosen once: a later change of the answers changes nothing.
    pretended_host = "Linux";
    EXPECT_EQ(current_platform(), row.expected);
  }
  HookSystemCall("wine_get_version", nullptr);
  HookSystemCall("wine_get_host_version", nullptr);
  use_platform(nullptr);
}

}  // namespace
