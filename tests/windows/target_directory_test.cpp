// in-process
// The target directory is made by the parent itself as a new folder that only the
// current user may use: an existing one (planted or not) stops the run before anything
// is written or started, and what the unpack creates below it inherits the same access.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "system_call_hook.h"
#include "launcher_state.h"
#include "launcher/run_sequence.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/deletion/cleanup_gate.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "target/platform.h"
#include "target/trust/folder_trust.h"
#include "target/wine/linux_calls.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "process_runner.h"
#include "test_payload.h"
#include "windows_form_levels.h"

namespace {

using onefile::Entry;
using testing_support::Extract;
using testing_support::WriteWholeFile;
using testing_support::HookSystemCallAs;
using testing_support::ListDirectory;
using testing_support::MakeTestPayload;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchDirectory;
using testing_support::SetTestPayload;
using testing_support::TextEntry;

// The whole line for a target directory that could not be made with the system's code;
// the system's text is whatever Wine or Windows says for it.
std::string CreateFailureLine(DWORD code) {
  return "^Error, couldn't create target directory\\. \\(\\[Error " + std::to_string(code) + "\\] .*\\)\n$";
}

// The current user's SID as text.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<unsigned char> buffer(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
  DWORD returned = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &returned));
  CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
  std::wstring out = text != nullptr ? text : L"";
  LocalFree(text);
  return out;
}

// What the DACL of a file or folder says, as read back from the system.
struct AccessSeen {
  bool read = false;
  bool protected_dacl = false;
  // One entry per ACE: type, flags, mask and SID.
  struct Ace {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::wstring sid;
  };
  std::vector<Ace> aces;
};

AccessSeen ReadAccess(const std::wstring& path) {
  AccessSeen seen;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return seen;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  seen.read = dacl != nullptr;
  seen.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) break;
    auto* header = static_cast<ACE_HEADER*>(raw);
    AccessSeen::Ace ace{header->AceType, header->AceFlags, 0, L""};
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Allowed and denied ACEs share one layout.
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      ace.mask = allowed->Mask;
      wchar_t* text = nullptr;
      if (ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text)) {
        ace.sid = text;
        LocalFree(text);
      }
    }
    seen.aces.push_back(ace);
  }
  LocalFree(descriptor);
  return seen;
}

// The Unix permission bits of path under Wine on Linux; -1 elsewhere or when unknown.
int UnixMode(const std::wstring& path) {
  using UnixNameFunction = char*(CDECL*)(LPCWSTR);
  auto unix_name = reinterpret_cast<UnixNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return -1;
  char* name = unix_name(path.c_str());
  if (name == nullptr) return -1;
  // x86-64 Linux stat(2): number 4; st_mode is the 32-bit field at offset 24.
  alignas(8) unsigned char stat_buffer[256] = {};
  long result = 4;
  __asm__ volatile("syscall" : "+a"(result) : "D"(name), "S"(stat_buffer) : "rcx", "r11", "memory");
  HeapFree(GetProcessHeap(), 0, name);
  if (result != 0) return -1;
  unsigned int mode = 0;
  memcpy(&mode, stat_buffer + 24, sizeof mode);
  return static_cast<int>(mode & 0777);
}

// Hooks on the calls that build the owner-only descriptor and on the frees around it:
// a chosen call can be made to fail with a chosen code, and the success path's frees are
// recorded.
enum class Failing { kNone, kOpenProcessToken, kGetTokenInformation, kConvertSidToString, kConvertSddl };
Failing failing = Failing::kNone;
const DWORD kInjectedError = 0x4D2;  // 1234: a code no real failure here produces
// Successful CloseHandle and LocalFree calls clear the thread's error code, as the
// system is free to do; the descriptor's failure code must be taken before them.
bool clearing_error_on_success = false;
std::vector<void*> sid_texts_made, descriptors_made, locally_freed;
std::vector<HANDLE> tokens_opened, handles_closed;

using OpenProcessTokenFunction = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetTokenInformationFunction = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using ConvertSidFunction = BOOL(WINAPI*)(PSID, LPWSTR*);
using ConvertSddlFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);
using LocalFreeFunction = HLOCAL(WINAPI*)(HLOCAL);
using CreateDirectoryWFunction = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
using CreateProcessWFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                             DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
OpenProcessTokenFunction real_open_token;
GetTokenInformationFunction real_token_information;
ConvertSidFunction real_convert_sid;
ConvertSddlFunction real_convert_sddl;
CloseHandleFunction real_close_handle;
LocalFreeFunction real_local_free;
CreateDirectoryWFunction real_create_directory;
CreateProcessWFunction real_create_process;

BOOL WINAPI HookedOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (failing == Failing::kOpenProcessToken) {
    SetLastError(kInjectedError);
    return FALSE;
  }
  BOOL ok = real_open_token(process, access, token);
  if (ok) tokens_opened.push_back(*token);
  return ok;
}

BOOL WINAPI HookedGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data, DWORD size,
                                      PDWORD returned) {
  if (failing == Failing::kGetTokenInformation) {
    SetLastError(kInjectedError);
    return FALSE;
  }
  return real_token_information(token, kind, data, size, returned);
}

BOOL WINAPI HookedConvertSid(PSID sid, LPWSTR* text) {
  if (failing == Failing::kConvertSidToString) {
    SetLastError(kInjectedError);
    return FALSE;
  }
  BOOL ok = real_convert_sid(sid, text);
  if (ok) sid_texts_made.push_back(*text);
  return ok;
}

BOOL WINAPI HookedConvertSddl(LPCWSTR sddl, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (failing == Failing::kConvertSddl) {
    SetLastError(kInjectedError);
    return FALSE;
  }
  BOOL ok = real_convert_sddl(sddl, revision, descriptor, size);
  if (ok) descriptors_made.push_back(*descriptor);
  return ok;
}

BOOL WINAPI HookedCloseHandle(HANDLE handle) {
  handles_closed.push_back(handle);
  BOOL ok = real_close_handle(handle);
  if (ok && clearing_error_on_success) SetLastError(ERROR_SUCCESS);
  return ok;
}

HLOCAL WINAPI HookedLocalFree(HLOCAL memory) {
  locally_freed.push_back(memory);
  HLOCAL result = real_local_free(memory);
  if (result == nullptr && clearing_error_on_success) SetLastError(ERROR_SUCCESS);
  return result;
}

// Plants a folder holding a probe.dll of the planter's at the first target directory
// that the launcher tries to make below planting_below, just before the launcher's own
// call: someone who won the race between naming and creation.
std::wstring planting_below;
std::string planted_bytes;
BOOL WINAPI PlantingCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  std::wstring name = path;
  if (!planting_below.empty() && name.compare(0, planting_below.size(), planting_below) == 0) {
    planting_below.clear();
    real_create_directory(path, nullptr);
    WriteWholeFile(name + L"\\probe.dll", planted_bytes);
  }
  return real_create_directory(path, attributes);
}

// A run that got past the target directory would start the test executable itself as
// its child; it is refused with a code of its own instead.
BOOL WINAPI RefusingCreateProcess(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                  LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  SetLastError(kInjectedError);
  return FALSE;
}

void InstallHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  real_open_token = HookSystemCallAs("OpenProcessToken", &HookedOpenProcessToken);
  real_token_information = HookSystemCallAs("GetTokenInformation", &HookedGetTokenInformation);
  real_convert_sid = HookSystemCallAs("ConvertSidToStringSidW", &HookedConvertSid);
  real_convert_sddl =
      HookSystemCallAs("ConvertStringSecurityDescriptorToSecurityDescriptorW", &HookedConvertSddl);
  real_close_handle = HookSystemCallAs("CloseHandle", &HookedCloseHandle);
  real_local_free = HookSystemCallAs("LocalFree", &HookedLocalFree);
  real_create_directory = HookSystemCallAs("CreateDirectoryW", &PlantingCreateDirectory);
  real_create_process = HookSystemCallAs("CreateProcessW", &RefusingCreateProcess);
}

class TargetDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHooks();
    ASSERT_NE(real_open_token, nullptr);
    ASSERT_NE(real_token_information, nullptr);
    ASSERT_NE(real_convert_sid, nullptr);
    ASSERT_NE(real_convert_sddl, nullptr);
    ASSERT_NE(real_close_handle, nullptr);
    ASSERT_NE(real_local_free, nullptr);
    ASSERT_NE(real_create_directory, nullptr);
    ASSERT_NE(real_create_process, nullptr);
    scratch_ = ScratchDirectory();
    UseTarget(scratch_ + L"\\onefile_target");
  }

  void TearDown() override {
    failing = Failing::kNone;
    clearing_error_on_success = false;
    planting_below.clear();
  }

  // As a fresh parent would start: empty cache, no main entry, this target.
  void UseTarget(const std::wstring& target) {
    testing_support::FreshRun();
    target_ = target;
  }

  static std::vector<Entry> SmallApplication() {
    return {TextEntry("probe.dll", "unpacked main entry"), TextEntry("data\\info.txt", "unpacked data")};
  }

  std::wstring scratch_;
  std::wstring target_;
};

TEST_F(TargetDirectoryTest, WhateverStandsAtTheTargetPathStopsTheUnpackUntouched) {
  // Each thing that may stand there, left by someone else: the unpack must neither take
  // it as its own nor write into it.
  struct Collision {
    const char* label;
    bool folder;                // a folder, else a file of the target's name
    const char* planted_dll;    // a probe.dll inside the folder, or none
    const wchar_t* listing;     // the folder's content, unchanged afterwards
  };
  static const Collision kCollisions[] = {
      {"an empty folder", true, nullptr, L""},
      {"a folder with a planted probe.dll", true, "planted library", L"probe.dll"},
      {"a file of the target's name", false, nullptr, nullptr},
  };
  for (const Collision& row : kCollisions) {
    SCOPED_TRACE(row.label);
    std::wstring target = scratch_ + L"\\onefile_" + std::to_wstring(&row - kCollisions);
    UseTarget(target);
    if (row.folder) {
      ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
      if (row.planted_dll != nullptr) WriteWholeFile(target + L"\\probe.dll", row.planted_dll);
    } else {
      WriteWholeFile(target, "a file");
    }

    EXPECT_EXIT(testing_support::ExtractOrEnd(target_, SmallApplication()), ::testing::ExitedWithCode(2),
                CreateFailureLine(ERROR_ALREADY_EXISTS));

    if (row.folder) {
      EXPECT_EQ(ListDirectory(target), row.listing);
      if (row.planted_dll != nullptr) {
        EXPECT_EQ(ReadWholeFile(target + L"\\probe.dll"), row.planted_dll);
      }
    } else {
      EXPECT_EQ(ReadWholeFile(target), "a file");
    }
  }
}

bool RunningOnWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// The Wine form makes the folder from the Unix side: the same planting at its mkdirat(2).
linux_syscall_function real_kernel;
std::wstring planting_folder;
long long PlantingMkdirat(long long number, long long a, long long b, long long c, long long d, long long e) {
  const char* name = reinterpret_cast<const char*>(static_cast<uintptr_t>(b));
  if (number == LINUX_SYSCALL_MKDIRAT && !planting_below.empty() && std::string(name).rfind("onefile_", 0) == 0) {
    planting_below.clear();
    real_kernel(number, a, b, 0755, d, e);
    WriteWholeFile(planting_folder + L"\\" + std::wstring(name, name + strlen(name)) + L"\\probe.dll", planted_bytes);
  }
  return real_kernel(number, a, b, c, d, e);
}

// The whole parent run in a process of its own, with the temporary folder in the
// scratch folder: the folder appears between the naming of the target directory and its
// creation. The run must end with the message, write nothing into it and start no child
// (which would load the planted library). The Windows form makes the folder with
// CreateDirectoryW, the Wine form with mkdirat(2) in the checked folder. (One test each:
// a death test's child runs the test again up to its own statement.)
void PlantJustBeforeCreation(const std::wstring& temp, bool wine_form) {
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  auto run = [&] {
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"ZORVEL_ONEFILE_PARENT", nullptr);
    use_platform(wine_form ? &wine_linux_platform : &windows_platform);
    planting_below = temp + L"\\onefile_";
    planting_folder = temp;
    planted_bytes = "planted library";
    if (wine_form) real_kernel = override_linux_syscall(&PlantingMkdirat);
    SetTestPayload(MakeTestPayload({TextEntry("probe.dll", "unpacked main entry")}));
    run_launcher();
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), CreateFailureLine(ERROR_ALREADY_EXISTS));

  std::wstring planted = ListDirectory(temp);
  ASSERT_EQ(planted.rfind(L"onefile_", 0), 0u) << Narrow(planted);
  ASSERT_EQ(planted.find(L','), std::wstring::npos) << Narrow(planted);
  EXPECT_EQ(ListDirectory(temp + L"\\" + planted), L"probe.dll");
  EXPECT_EQ(ReadWholeFile(temp + L"\\" + planted + L"\\probe.dll"), "planted library");
}

TEST_F(TargetDirectoryTest, AFolderPlantedJustBeforeCreationStopsTheWholeRun) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  PlantJustBeforeCreation(scratch_ + L"\\temp", /* wine_form */ false);
}

TEST_F(TargetDirectoryTest, AFolderPlantedJustBeforeItsUnixCreationStopsTheWholeRun) {
  if (!RunningOnWine()) GTEST_SKIP() << "the Wine form runs under Wine on Linux";
  PlantJustBeforeCreation(scratch_ + L"\\temp", /* wine_form */ true);
}

TEST_F(TargetDirectoryTest, OnlyTheCurrentUserHasAccessToTheTreeItMakes) {
  Extract(target_, {TextEntry("probe.dll", "main"), TextEntry("sub\\deeper\\data.txt", "data")});
  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  AccessSeen top = ReadAccess(target_);
  ASSERT_TRUE(top.read);

  if (RunningOnWine()) {
    // API oddity: Wine 8 keeps no DACL. It turns the one it is given into the folder's
    // Unix mode (the user's grant becomes the owner's bits, copied to the group; no
    // grant to Everyone leaves the others' bits clear), reads every DACL back as made up
    // from the mode (SYSTEM, the owner, Everyone for the others' bits), applies no
    // inheritance to what is made below and checks no access against a DACL. What keeps
    // other users out there is the folder's mode; a folder made without our descriptor
    // has mode 0755 and an Everyone grant.
    for (const AccessSeen::Ace& ace : top.aces) {
      EXPECT_NE(Narrow(ace.sid), "S-1-1-0") << "Everyone has access";
    }
    int mode = UnixMode(target_);
    ASSERT_GE(mode, 0);
    EXPECT_EQ(mode & 07, 0) << "others may enter: mode " << std::oct << mode;
    return;
  }

  EXPECT_TRUE(top.protected_dacl) << "the temporary folder's access would flow in";
  ASSERT_EQ(top.aces.size(), 1u);
  EXPECT_EQ(top.aces[0].type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(top.aces[0].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(top.aces[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  EXPECT_EQ(Narrow(top.aces[0].sid), Narrow(user));

  // Below it, files and folders made by the unpack with no descriptor of their own carry
  // the one inherited grant and nothing else.
  struct Below {
    const wchar_t* path;
    BYTE flags;  // folders pass the grant on
  };
  static const Below kBelow[] = {
      {L"\\probe.dll", INHERITED_ACE},
      {L"\\sub", INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
      {L"\\sub\\deeper\\data.txt", INHERITED_ACE},
  };
  for (const Below& row : kBelow) {
    SCOPED_TRACE(Narrow(row.path));
    AccessSeen seen = ReadAccess(target_ + row.path);
    ASSERT_TRUE(seen.read);
    ASSERT_EQ(seen.aces.size(), 1u);
    EXPECT_EQ(seen.aces[0].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(seen.aces[0].flags, row.flags);
    EXPECT_EQ(seen.aces[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    EXPECT_EQ(Narrow(seen.aces[0].sid), Narrow(user));
  }
}

TEST_F(TargetDirectoryTest, ADescriptorThatCannotBeBuiltReportsTheFailingCallsCode) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  // Each call that builds the descriptor fails in turn with the same unusual code; the
  // handle and text frees that follow a failure clear the thread's code, so a code read
  // too late shows as 0.
  struct Row {
    const char* label;
    Failing call;
  };
  static const Row kRows[] = {
      {"OpenProcessToken", Failing::kOpenProcessToken},
      {"GetTokenInformation (the token is closed after it)", Failing::kGetTokenInformation},
      {"ConvertSidToStringSidW", Failing::kConvertSidToString},
      {"ConvertStringSecurityDescriptorToSecurityDescriptorW (the SID text is freed before it)",
       Failing::kConvertSddl},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    auto run = [&] {
      // The Windows form builds the descriptor; the Wine form makes the folder from the
      // Unix side.
      use_platform(&windows_platform);
      failing = row.call;
      clearing_error_on_success = true;
      testing_support::ExtractOrEnd(target_, SmallApplication());
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), CreateFailureLine(kInjectedError));
    EXPECT_FALSE(PathExists(target_));
  }
}

TEST_F(TargetDirectoryTest, TheDescriptorItsSidTextAndTheTokenAreReleased) {
  SKIP_WHERE_THE_WINDOWS_FORM_REFUSES_THE_CHECKOUT(&windows_platform);
  sid_texts_made.clear();
  descriptors_made.clear();
  locally_freed.clear();
  tokens_opened.clear();
  handles_closed.clear();
  // The Windows form builds the descriptor (and asks the token for the user to check
  // the folders above too); the Wine form makes the folder from the Unix side.
  use_platform(&windows_platform);
  Extract(target_, SmallApplication());
  use_platform(nullptr);
  ASSERT_EQ(sid_texts_made.size(), 1u);
  ASSERT_EQ(descriptors_made.size(), 1u);
  ASSERT_GE(tokens_opened.size(), 1u);
  auto count = [](const auto& list, const void* value) {
    int n = 0;
    for (const auto& item : list) n += item == value;
    return n;
  };
  // A leaked block or handle keeps its value, so no later call can free it; one value
  // may be freed more than once, by later owners of a reused address or handle.
  EXPECT_GE(count(locally_freed, sid_texts_made[0]), 1);
  EXPECT_GE(count(locally_freed, descriptors_made[0]), 1);
  for (HANDLE token : tokens_opened) EXPECT_GE(count(handles_closed, token), 1);
}

TEST(TargetDirectoryRun, AMissingTemporaryFolderIsMadeAsAnyFolderOfTheUnpack) {
  // Missing folders above the target directory are made owner-only, as the run's own
  // folder is (they are levels the run must be able to trust); the run goes on, and its
  // own folder, new and owner-only, is deleted after it.
  std::wstring scratch = ScratchDirectory();
  std::wstring temp = scratch + L"\\missing\\deeper";
  testing_support::RunResult result =
      testing_support::RunLauncher(testing_support::LauncherPath(L"basic_app"), temp, testing_support::WithArguments(L"print-args"));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(ListDirectory(scratch + L"\\missing"), L"deeper");
  EXPECT_EQ(ListDirectory(temp), L"");
  if (RunningOnWine()) {
    EXPECT_EQ(UnixMode(scratch + L"\\missing"), 0700);
    EXPECT_EQ(UnixMode(temp), 0700);
  }
}

}  // namespace
