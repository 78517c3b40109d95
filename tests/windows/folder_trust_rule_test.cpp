// in-process
// The folder trust rule's parts, each form on its own: the Windows form's verdict on
// owners and access lists that Wine cannot make, the Unix form's on owners, groups and
// modes, the account files' group membership, and the Wine form's walk with a level
// exchanged at the system-call seam while it runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <aclapi.h>

#include <cstring>
#include <map>
#include <vector>
#include <string>
#include <utility>

#include "base/system_calls.h"
#include "fixture_paths.h"
#include "process_runner.h"
#include "target/run_folder/owner.h"
#include "target/platform.h"
#include "target/trust/folder_trust.h"
#include "target/wine/linux_calls.h"
#include "unix_files.h"
#include "windows_form_levels.h"

namespace {

using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ScratchDirectory;

constexpr unsigned kOtherUser = 4321;

const char* VerdictName(level_verdict verdict) {
  switch (verdict) {
    case LEVEL_CLOSED:
      return "closed";
    case LEVEL_SHARED_CREATE_ONLY:
      return "shared, create only";
    case LEVEL_REFUSED:
      return "refused";
  }
  return "?";
}

std::wstring UserSidText() {
  BYTE user[SECURITY_MAX_SID_SIZE];
  DWORD error = 0;
  EXPECT_TRUE(current_user_sid(user, &error));
  wchar_t* text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(user, &text));
  std::wstring out = text != nullptr ? text : L"";
  LocalFree(text);
  return out;
}

TEST(FolderTrustRule, TheWindowsFormJudgesOwnersAndAccessLists) {
  BYTE user[SECURITY_MAX_SID_SIZE];
  DWORD error = 0;
  ASSERT_TRUE(current_user_sid(user, &error));
  const std::wstring me = UserSidText();
  const std::wstring installer = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  struct Case {
    const char* label;
    // "{U}" stands for the user's SID, "{TI}" for TrustedInstaller's.
    std::wstring sddl;
    level_verdict expected;
  };
  const Case cases[] = {
      {"the owner-only folder the launcher makes", L"O:{U}D:P(A;OICI;FA;;;{U})", LEVEL_CLOSED},
      {"a system folder others may read", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", LEVEL_CLOSED},
      {"TrustedInstaller's, Administrators may change it", L"O:{TI}D:(A;;FA;;;{TI})(A;;FA;;;BA)(A;;FR;;;WD)",
       LEVEL_CLOSED},
      // A drive's root: authenticated users may make folders there, and own what they make.
      {"a drive's root where users may make folders",
       L"O:{TI}D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)",
       LEVEL_SHARED_CREATE_ONLY},
      {"others may add files only", L"O:{U}D:(A;;FA;;;{U})(A;;0x2;;;BU)", LEVEL_SHARED_CREATE_ONLY},
      {"a denial narrows, never widens", L"O:{U}D:(D;;FA;;;WD)(A;;FA;;;{U})", LEVEL_CLOSED},
      {"what is made below is not the folder's own", L"O:{U}D:(A;;FA;;;{U})(A;OICIIO;FA;;;WD)", LEVEL_CLOSED},
      {"everyone may change it", L"O:{U}D:(A;;FA;;;{U})(A;;FA;;;WD)", LEVEL_REFUSED},
      {"users may delete entries", L"O:{U}D:(A;;FA;;;{U})(A;;0x40;;;BU)", LEVEL_REFUSED},
      {"users may add and delete entries", L"O:{U}D:(A;;FA;;;{U})(A;;0x46;;;BU)", LEVEL_REFUSED},
      {"users may change its access list", L"O:{U}D:(A;;FA;;;{U})(A;;WD;;;BU)", LEVEL_REFUSED},
      {"users may rename it", L"O:{U}D:(A;;FA;;;{U})(A;;SD;;;BU)", LEVEL_REFUSED},
      {"users hold generic write", L"O:{U}D:(A;;FA;;;{U})(A;;GW;;;BU)", LEVEL_REFUSED},
      {"another user owns it", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;{U})", LEVEL_REFUSED},
      {"the Users group owns it", L"O:BUD:P(A;;FA;;;{U})", LEVEL_REFUSED},
      {"no access list lets everybody in", L"O:{U}", LEVEL_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring sddl = c.sddl;
    for (const auto& [token, sid] : {std::pair<std::wstring, std::wstring>{L"{U}", me}, {L"{TI}", installer}}) {
      for (std::size_t at; (at = sddl.find(token)) != std::wstring::npos;) sddl.replace(at, token.size(), sid);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr))
        << testing_support::Narrow(sddl);
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL access = nullptr;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted);
    EXPECT_STREQ(VerdictName(windows_level_verdict(owner, present ? access : nullptr, user)),
                 VerdictName(c.expected));
    LocalFree(descriptor);
  }
}

bool NoGroupIsPrivate(unsigned, unsigned) { return false; }
bool EveryGroupIsPrivate(unsigned, unsigned) { return true; }

// The Windows form as the system would answer it, through the system-call seam: every
// CreateFileW of a level is recorded, and a level named in overrides gets that security descriptor (SDDL, "{U}" the
// user) or, for "junction", the reparse point attribute.
struct Opened {
  std::wstring path;
  DWORD share, flags;
};
std::vector<Opened> opened;
std::map<HANDLE, std::wstring> opened_names;
std::map<std::wstring, std::wstring> overrides;
decltype(&CreateFileW) real_create_file;
decltype(&GetSecurityInfo) real_security_info;
decltype(&GetFileInformationByHandle) real_information;

std::wstring LastName(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L'\\', path.size() > 1 ? path.size() - 2 : 0);
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (!name.empty() && name.back() == L'\\') name.pop_back();
  return name;
}

const std::wstring* OverrideOf(HANDLE handle) {
  auto name = opened_names.find(handle);
  if (name == opened_names.end()) return nullptr;
  auto found = overrides.find(LastName(name->second));
  return found == overrides.end() ? nullptr : &found->second;
}

HANDLE WINAPI RecordingCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                  DWORD disposition, DWORD flags, HANDLE template_file) {
  HANDLE handle = real_create_file(path, access, share, attributes, disposition, flags, template_file);
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) {
    opened.push_back({path, share, flags});
    if (handle != INVALID_HANDLE_VALUE) opened_names[handle] = path;
  }
  return handle;
}

DWORD WINAPI OverridingSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                                    PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  const std::wstring* sddl = OverrideOf(handle);
  if (sddl == nullptr || *sddl == L"junction") {
    return real_security_info(handle, type, wanted, owner, group, dacl, sacl, descriptor);
  }
  std::wstring text = *sddl;
  for (std::size_t at; (at = text.find(L"{U}")) != std::wstring::npos;) text.replace(at, 3, UserSidText());
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, descriptor, nullptr)) {
    return GetLastError();
  }
  BOOL defaulted = FALSE, present = FALSE;
  GetSecurityDescriptorOwner(*descriptor, owner, &defaulted);
  GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
  if (!present) *dacl = nullptr;
  return ERROR_SUCCESS;
}

BOOL WINAPI OverridingInformation(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  BOOL answered = real_information(handle, information);
  const std::wstring* sddl = OverrideOf(handle);
  if (answered && sddl != nullptr && *sddl == L"junction") information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return answered;
}

TEST(FolderTrustRule, TheWindowsFormHoldsEveryLevelAsItselfAndJudgesWhatItHolds) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  use_platform(&windows_platform);
  real_create_file = reinterpret_cast<decltype(&CreateFileW)>(
      override_system_call("CreateFileW", reinterpret_cast<void*>(&RecordingCreateFile)));
  real_security_info = reinterpret_cast<decltype(&GetSecurityInfo)>(
      override_system_call("GetSecurityInfo", reinterpret_cast<void*>(&OverridingSecurityInfo)));
  real_information = reinterpret_cast<decltype(&GetFileInformationByHandle)>(
      override_system_call("GetFileInformationByHandle", reinterpret_cast<void*>(&OverridingInformation)));
  ASSERT_NE(real_create_file, nullptr);
  ASSERT_NE(real_security_info, nullptr);
  ASSERT_NE(real_information, nullptr);
  const std::wstring kCreateOnly = L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)(A;;0x4;;;AU)";
  const std::wstring kClosed = L"O:{U}D:P(A;;FA;;;{U})";
  struct Case {
    const char* label;
    std::map<std::wstring, std::wstring> overrides;
    bool checked;
  };
  const Case cases[] = {
      {"as the system shows them", {}, true},
      // As a drive's root: others may make folders there; the next level is closed.
      {"a create-only level followed by a closed one", {{L"outer", kCreateOnly}, {L"inner", kClosed}}, true},
      {"two create-only levels in a row", {{L"outer", kCreateOnly}, {L"inner", kCreateOnly}}, false},
      {"a level everyone may change", {{L"inner", L"O:{U}D:(A;;FA;;;{U})(A;;FA;;;WD)"}}, false},
      {"a level another user owns", {{L"outer", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;{U})"}}, false},
      // Wine makes no junction; the system's answer for one is a reparse point.
      {"a level that is a junction", {{L"inner", L"junction"}}, false},
  };
  std::wstring scratch = ScratchDirectory();
  std::wstring folder = scratch + L"\\outer\\inner";
  ASSERT_TRUE(CreateDirectoryW((scratch + L"\\outer").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::size_t levels = 1;
  for (wchar_t ch : folder.substr(3)) levels += ch == L'\\' ? 1 : 0;
  levels += 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    opened.clear();
    opened_names.clear();
    overrides = c.overrides;
    folder_chain chain = FOLDER_CHAIN_EMPTY;
    DWORD error = 0;
    bool checked = check_folder_chain(folder.c_str(), /* may_create */ false, &chain, &error);
    EXPECT_EQ(checked, c.checked);
    // From the drive's root down, each level opened as itself and without delete
    // sharing: on Windows nobody can rename or remove one while it is held.
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front().path, folder.substr(0, 3));
    for (const Opened& level : opened) {
      SCOPED_TRACE(testing_support::Narrow(level.path));
      EXPECT_EQ(level.share & FILE_SHARE_DELETE, 0u);
      EXPECT_NE(level.flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
    }
    if (checked) {
      EXPECT_EQ(opened.size(), levels);
      EXPECT_EQ(opened.back().path, folder);
      ASSERT_EQ(chain.count, static_cast<int>(levels));
      EXPECT_EQ(opened_names[chain.levels[chain.count - 1]], folder);
    } else {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
      EXPECT_EQ(chain.count, 0);
    }
    release_folder_chain(&chain);
  }
  overrides.clear();
  override_system_call("CreateFileW", nullptr);
  override_system_call("GetSecurityInfo", nullptr);
  override_system_call("GetFileInformationByHandle", nullptr);
  use_platform(nullptr);
}

TEST(FolderTrustRule, TheUnixFormJudgesOwnersGroupsAndModes) {
  constexpr unsigned kUser = 1000;
  constexpr unsigned kDir = LINUX_S_IFDIR;
  struct Case {
    const char* label;
    unsigned owner, mode;
    bool group_private;
    level_verdict expected;
  };
  const Case cases[] = {
      {"the user's own", kUser, kDir | 0755, false, LEVEL_CLOSED},
      {"root's", 0, kDir | 0755, false, LEVEL_CLOSED},
      {"the run folder the launcher makes", kUser, kDir | 0700, false, LEVEL_CLOSED},
      {"another user's", 1001, kDir | 0700, false, LEVEL_REFUSED},
      {"a link", kUser, LINUX_S_IFLNK | 0777, false, LEVEL_REFUSED},
      {"a file", kUser, LINUX_S_IFREG | 0644, false, LEVEL_REFUSED},
      {"writable by others", 0, kDir | 0777, false, LEVEL_REFUSED},
      {"writable by others even with a private group", 0, kDir | 0777, true, LEVEL_REFUSED},
      {"sticky and shared, as /tmp", 0, kDir | 01777, false, LEVEL_SHARED_CREATE_ONLY},
      {"writable by a group with other members", kUser, kDir | 0775, false, LEVEL_REFUSED},
      {"writable by a group with other members, sticky", kUser, kDir | 01775, false, LEVEL_SHARED_CREATE_ONLY},
      {"writable by the user's private group", kUser, kDir | 0775, true, LEVEL_CLOSED},
      {"sticky and shared but another user's", 1001, kDir | 01777, false, LEVEL_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    level_verdict verdict =
        unix_level_verdict(c.owner, 100, c.mode, kUser, c.group_private ? EveryGroupIsPrivate : NoGroupIsPrivate);
    EXPECT_STREQ(VerdictName(verdict), VerdictName(c.expected));
  }
}

TEST(FolderTrustRule, AGroupIsTheUsersAloneOnlyWhereTheAccountFilesSaySo) {
  const char* passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "ann:x:1000:1000::/home/ann:/bin/sh\n"
      "bob:x:1001:1001::/home/bob:/bin/sh\n"
      "cat:x:1002:100::/home/cat:/bin/sh\n"
      "broken line\n"
      "dan:x:1003:1003::/home/dan:/bin/sh";
  const char* groups =
      "root:x:0:\n"
      "ann:x:1000:\n"
      "bob:x:1001:ann\n"
      "users:x:100:\n"
      "dan:x:1003:dan,ann\n"
      "staff:x:50:ann\n"
      "team:x:60:ann,bob\n";
  struct Case {
    const char* label;
    unsigned group, user;
    bool expected;
  };
  const Case cases[] = {
      {"the user's own primary group", 1000, 1000, true},
      {"root's group for root", 0, 0, true},
      {"another's primary group the user is listed in", 1001, 1000, false},
      {"a group another account has as primary group", 100, 1000, false},
      {"the user's primary group that lists another", 1003, 1003, false},
      {"a group that lists the user alone", 50, 1000, true},
      {"a group that lists the user and another", 60, 1000, false},
      {"a group the user is not in", 0, 1000, false},
      {"a group no file names", 4321, 1000, false},
      {"an account the files do not know", 1000, 4321, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(group_text_private(passwd, groups, c.group, c.user), c.expected);
  }
  // Accounts from a directory service may hold any group: the files cannot tell.
  EXPECT_FALSE(group_text_private((std::string(passwd) + "\n+::::::").c_str(), groups, 1000, 1000));
  EXPECT_FALSE(group_text_private(passwd, (std::string(groups) + "+:::\n").c_str(), 1000, 1000));
}

// The seam's exchange: when the walk opens the entry named trigger, the Unix folder at
// from is first renamed aside to aside and the one at with put in its place, as another
// process could do at that moment.
struct Exchange {
  const char* trigger;
  std::string from, aside, with;
  bool done;
} exchange;
linux_syscall_function real_kernel;

long long ExchangingSyscall(long long number, long long a, long long b, long long c, long long d, long long e) {
  if (number == LINUX_SYSCALL_OPENAT && !exchange.done &&
      std::strcmp(reinterpret_cast<const char*>(static_cast<uintptr_t>(b)), exchange.trigger) == 0) {
    exchange.done = true;
    constexpr long long kRename = 82;
    EXPECT_EQ(real_kernel(kRename, reinterpret_cast<long long>(exchange.from.c_str()),
                          reinterpret_cast<long long>(exchange.aside.c_str()), 0, 0, 0),
              0);
    EXPECT_EQ(real_kernel(kRename, reinterpret_cast<long long>(exchange.with.c_str()),
                          reinterpret_cast<long long>(exchange.from.c_str()), 0, 0, 0),
              0);
  }
  return real_kernel(number, a, b, c, d, e);
}

TEST(FolderTrustRule, TheWineFormChecksWhatItOpensAndMakesTheFolderInTheLevelItChecked) {
  if (!testing_support::RunningOnWine()) GTEST_SKIP() << "the Wine form reads the Unix side";
  use_platform(&wine_linux_platform);
  struct Case {
    const char* label;
    // The level the walk is about to open when the exchange happens: "outer" is
    // exchanged while the walk holds it, "inner" just before the walk opens it.
    const char* trigger;
    const char* exchanged;
    bool checked;
  };
  const Case cases[] = {
      // The walk goes on inside the folder it checked, whatever the name leads to now.
      {"a held level exchanged below the walk", "inner", "outer", true},
      // The walk reads the owner of what it opened, not of what the name led to before.
      {"the next level exchanged as the walk opens it", "inner", "outer\\inner", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring scratch = ScratchDirectory();
    std::wstring run_parent = scratch + L"\\outer\\inner";
    ASSERT_TRUE(CreateDirectoryW((scratch + L"\\outer").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(run_parent.c_str(), nullptr));
    // The look-alike: another user's, with a level of the same name inside.
    std::wstring look = scratch + L"\\look";
    ASSERT_TRUE(CreateDirectoryW(look.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((look + L"\\inner").c_str(), nullptr));
    std::wstring exchanged = scratch + L"\\" + std::wstring(c.exchanged, c.exchanged + std::strlen(c.exchanged));
    std::wstring with = std::string(c.exchanged) == "outer" ? look : look + L"\\inner";
    ASSERT_TRUE(testing_support::UnixChown(with, kOtherUser, kOtherUser));
    exchange = {c.trigger, testing_support::UnixName(exchanged), testing_support::UnixName(scratch) + "/aside",
                testing_support::UnixName(with), false};
    real_kernel = override_linux_syscall(&ExchangingSyscall);
    folder_chain chain = FOLDER_CHAIN_EMPTY;
    DWORD error = 0;
    bool checked = check_folder_chain(run_parent.c_str(), /* may_create */ false, &chain, &error);
    override_linux_syscall(nullptr);
    EXPECT_TRUE(exchange.done);
    EXPECT_EQ(checked, c.checked);
    if (!checked) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
      continue;
    }
    // Made in the level that was checked (now "aside\inner"), nothing in the look-alike
    // that the name leads to now.
    EXPECT_TRUE(make_owner_only_folder(&chain, (run_parent + L"\\run").c_str(), &error)) << error;
    release_folder_chain(&chain);
    EXPECT_TRUE(PathExists(scratch + L"\\aside\\inner\\run"));
    EXPECT_EQ(ListDirectory(run_parent), L"");
    EXPECT_EQ(testing_support::UnixMode(scratch + L"\\aside\\inner\\run") & 07777, 0700);
  }
  use_platform(nullptr);
}

TEST(FolderTrustRule, TheWineFormFollowsTheWayToADriveButNoLinkBelowIt) {
  if (!testing_support::RunningOnWine()) GTEST_SKIP() << "the Wine form reads the Unix side";
  use_platform(&wine_linux_platform);
  std::wstring scratch = ScratchDirectory();
  ASSERT_TRUE(CreateDirectoryW((scratch + L"\\real").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((scratch + L"\\real\\below").c_str(), nullptr));
  ASSERT_TRUE(testing_support::MakeLink(scratch + L"\\link", scratch + L"\\real", true));
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  struct Case {
    const char* label;
    std::wstring folder;
    bool checked;
  };
  const Case cases[] = {
      // C: is Wine's link "dosdevices/c:" to the prefix's drive_c.
      {"the system folder on C:", windows, true},
      {"a folder of Z:", scratch + L"\\real\\below", true},
      {"the same in the long-path form", L"\\\\?\\" + scratch + L"\\real\\below", true},
      {"a level that is a link", scratch + L"\\link\\below", false},
      {"a link as the last level", scratch + L"\\link", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    folder_chain chain = FOLDER_CHAIN_EMPTY;
    DWORD error = 0;
    EXPECT_EQ(check_folder_chain(c.folder.c_str(), /* may_create */ false, &chain, &error), c.checked);
    release_folder_chain(&chain);
  }
  testing_support::RemoveLink(scratch + L"\\link", true);
  use_platform(nullptr);
}

TEST(FolderTrustRule, TheWindowsFormWalksFoldersWineShowsAnAccessListFor) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  // Wine makes an access list up from the Unix mode: enough for the Windows form's walk,
  // its handles and its refusal of a folder everybody may change.
  use_platform(&windows_platform);
  std::wstring scratch = ScratchDirectory();
  folder_chain chain = FOLDER_CHAIN_EMPTY;
  DWORD error = 0;
  std::wstring missing = scratch + L"\\made\\here";
  ASSERT_TRUE(check_folder_chain(missing.c_str(), /* may_create */ true, &chain, &error)) << error;
  EXPECT_GE(chain.count, 3);
  EXPECT_TRUE(make_owner_only_folder(&chain, (missing + L"\\run").c_str(), &error)) << error;
  EXPECT_TRUE(check_folder_below(&chain, (missing + L"\\run").c_str()));
  EXPECT_FALSE(make_owner_only_folder(&chain, (missing + L"\\run").c_str(), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  release_folder_chain(&chain);
  EXPECT_EQ(chain.count, 0);
  if (testing_support::RunningOnWine()) {
    ASSERT_TRUE(testing_support::UnixChmod(scratch + L"\\made", 0777));
    EXPECT_FALSE(check_folder_chain(missing.c_str(), /* may_create */ true, &chain, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(chain.count, 0);
  }
  use_platform(nullptr);
}

}  // namespace
