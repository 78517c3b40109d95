// Cached mode, from the Windows side: a build whose target directory has no per-run
// placeholder unpacks once into "{TEMP}\cache\<payload digest>" and later starts run the
// application from there, in the launcher's own process; a kept folder that fails its
// check is made again, what failed starts left is removed, and racing first starts end
// with one folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fixture_paths.h"
#include "process_runner.h"
#include "unix_files.h"

namespace {

using testing_support::LauncherPath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::RunResult;
using testing_support::ScratchDirectory;
using testing_support::WriteWholeFile;

// Another user than the one the tests run as (root under Wine).
constexpr unsigned kOtherUser = 4321;

RunResult RunCached(const std::wstring& launcher, const std::wstring& temp, const std::wstring& arguments) {
  return testing_support::RunLauncher(LauncherPath(launcher), temp, testing_support::WithArguments(arguments));
}

bool IsDigestName(const std::wstring& name) {
  if (name.size() != 32) return false;
  for (wchar_t c : name) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

// The value of "label=..." in a probe's output, up to the line's end.
std::string Field(const std::string& out, const std::string& label) {
  std::size_t at = out.find(label + "=");
  if (at == std::string::npos) return "";
  at += label.size() + 1;
  return out.substr(at, out.find('\n', at) - at);
}

// The one folder in temp\cache (the digest folder); fails the test when there is not
// exactly one entry.
std::wstring OnlyCachedFolder(const std::wstring& temp) {
  std::wstring listing = ListDirectory(temp + L"\\cache");
  EXPECT_TRUE(IsDigestName(listing)) << "cache holds '" << Narrow(listing) << "'";
  return temp + L"\\cache\\" + listing;
}

TEST(CachedMode, FirstStartUnpacksAndLaterStartsRunFromTheFolderInTheLaunchersProcess) {
  std::wstring temp = ScratchDirectory();
  const std::wstring commands = L"print-pid print-main print-env use-helper read-file data\\info.txt exit 0x12345678";
  RunResult first = RunCached(L"cached_app", temp, commands);
  ASSERT_FALSE(first.timed_out);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 0x12345678u);
  // One process: the application runs in the launcher's, and is told so.
  EXPECT_EQ(Field(first.out, "pid"), std::to_string(first.process_id));
  EXPECT_EQ(Field(first.out, "ZORVEL_ONEFILE_PARENT"), std::to_string(first.process_id));
  std::wstring launchers = LauncherPath(L"cached_app");
  EXPECT_EQ(Field(first.out, "ZORVEL_ONEFILE_DIRECTORY"), Narrow(launchers.substr(0, launchers.rfind(L'\\'))));
  EXPECT_EQ(Field(first.out, "ZORVEL_ORIGINAL_ARGV0"), Narrow(launchers));
  EXPECT_EQ(Field(first.out, "ZORVEL_ONEFILE_RANDOM"), "<absent>");
  EXPECT_EQ(Field(first.out, "helper"), "probe helper 42");
  EXPECT_EQ(Field(first.out, "file"), "hello from data");

  // The folder: the spec's expansion and one level named by the payload's digest,
  // holding the entries and nothing of the unpack's own.
  std::wstring folder = OnlyCachedFolder(temp);
  EXPECT_EQ(Field(first.out, "main"), Narrow(folder + L"\\probe.dll"));
  EXPECT_EQ(ListDirectory(folder), L"data,probe.dll,probe_helper.dll");
  EXPECT_EQ(ListDirectory(folder + L"\\data"), L"deeper,info.txt");

  // A file that the application adds stays: the later start uses the folder as it is
  // rather than unpacking again (which would swap in a fresh folder without it).
  WriteWholeFile(folder + L"\\added-by-the-app.txt", "mine");
  RunResult later = RunCached(L"cached_app", temp, L"print-pid print-main read-file data\\info.txt exit 5");
  EXPECT_EQ(later.exit_code, 5u) << later.out << later.err;
  EXPECT_EQ(later.err, "");
  EXPECT_EQ(Field(later.out, "pid"), std::to_string(later.process_id));
  EXPECT_EQ(Field(later.out, "main"), Narrow(folder + L"\\probe.dll"));
  EXPECT_EQ(Field(later.out, "file"), "hello from data");
  EXPECT_EQ(ReadWholeFile(folder + L"\\added-by-the-app.txt"), "mine");
  EXPECT_EQ(ListDirectory(temp + L"\\cache"), folder.substr(folder.rfind(L'\\') + 1));
}

TEST(CachedMode, ASecondBuildGetsAFolderBesideTheFirstAndNeitherRunsTheOthersFiles) {
  std::wstring temp = ScratchDirectory();
  RunResult one = RunCached(L"cached_app", temp, L"print-main read-file data\\info.txt");
  RunResult two = RunCached(L"cached_app_v2", temp, L"print-main read-file data\\info.txt");
  RunResult one_again = RunCached(L"cached_app", temp, L"print-main read-file data\\info.txt");
  EXPECT_EQ(Field(one.out, "file"), "hello from data");
  EXPECT_EQ(Field(two.out, "file"), "hello from the second build");
  EXPECT_EQ(Field(one_again.out, "file"), "hello from data");
  EXPECT_NE(Field(one.out, "main"), Field(two.out, "main"));
  EXPECT_EQ(Field(one.out, "main"), Field(one_again.out, "main"));
  std::wstring listing = ListDirectory(temp + L"\\cache");
  ASSERT_EQ(listing.size(), 65u) << Narrow(listing);
  EXPECT_TRUE(IsDigestName(listing.substr(0, 32)) && IsDigestName(listing.substr(33))) << Narrow(listing);
}

// Gives path the access list sddl on Windows; under Wine, which keeps no DACL, the Unix
// mode unix_mode.
bool SetAccess(const std::wstring& path, const wchar_t* sddl, unsigned unix_mode) {
  if (testing_support::RunningOnWine()) return testing_support::UnixChmod(path, unix_mode);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  DWORD result = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

// Grants Everyone read access to path: on Windows through its DACL, under Wine (which
// keeps no DACL) through the others' bits of its mode.
bool WidenAccess(const std::wstring& path) { return SetAccess(path, L"D:(A;OICI;FA;;;OW)(A;OICI;FR;;;WD)", 0755); }

// Lets the owner's group write into path as well: under Wine through the group's bits of
// its mode (which the access list Wine makes up leaves out), on Windows through an entry
// for the Users group.
bool OpenToGroupWrites(const std::wstring& path) {
  return SetAccess(path, L"D:(A;OICI;FA;;;OW)(A;OICI;FRFW;;;BU)", 0770);
}

// Makes path belong to someone else: another Unix user under Wine; on Windows the
// Administrators group, which needs the right to take ownership.
bool GiveAway(const std::wstring& path) {
  if (testing_support::RunningOnWine()) return testing_support::UnixChown(path, 4321, 4321);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid,
                               nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

TEST(CachedMode, AKeptFolderThatFailsItsCheckIsNotUsedButMadeAgain) {
  struct Case {
    const char* label;
    // Spoils the kept folder; outside is a folder of the test's beside the cache.
    bool (*spoil)(const std::wstring& folder, const std::wstring& outside);
    // What the application added comes along into the new folder: the old one was the
    // user's alone and held no link, so nobody else could have put anything there.
    bool keeps_added = false;
    // Another's folder is not deleted: renamed to a sibling's name, it stays as it was.
    bool kept_beside = false;
  };
  static const Case kCases[] = {
      // A cleaner emptied part of it.
      {"a file deleted", [](const std::wstring& f, const std::wstring&) {
         return DeleteFileW((f + L"\\probe_helper.dll").c_str()) != 0;
       }, true},
      // A half-written or cut file: its size no longer matches the payload's.
      {"a file shortened", [](const std::wstring& f, const std::wstring&) {
         WriteWholeFile(f + L"\\data\\info.txt", "hello");
         return true;
       }, true},
      {"the main entry emptied", [](const std::wstring& f, const std::wstring&) {
         WriteWholeFile(f + L"\\probe.dll", "");
         return true;
       }, true},
      // A folder where a file belongs.
      {"a folder in a file's place", [](const std::wstring& f, const std::wstring&) {
         return DeleteFileW((f + L"\\data\\info.txt").c_str()) && CreateDirectoryW((f + L"\\data\\info.txt").c_str(), nullptr);
       }, true},
      // Links planted in it: one for a folder of the application, one beside its files.
      // Neither may be followed, by the run or by the removal of the spoilt folder.
      {"a folder replaced by a link", [](const std::wstring& f, const std::wstring& outside) {
         return testing_support::RemoveTree(f + L"\\data") && testing_support::MakeLink(f + L"\\data", outside, true);
       }},
      {"a link added beside the files", [](const std::wstring& f, const std::wstring& outside) {
         return testing_support::MakeLink(f + L"\\planted", outside, true);
       }},
      {"a file replaced by a link", [](const std::wstring& f, const std::wstring& outside) {
         return DeleteFileW((f + L"\\data\\info.txt").c_str()) &&
                testing_support::MakeLink(f + L"\\data\\info.txt", outside + L"\\info.txt", false);
       }},
      // Access wider than the owner's, and a folder that belongs to someone else.
      {"open to everyone", [](const std::wstring& f, const std::wstring&) { return WidenAccess(f); }},
      // The group could have put a DLL of the same size in the main entry's place.
      {"writable by the group", [](const std::wstring& f, const std::wstring&) { return OpenToGroupWrites(f); }},
      {"owned by someone else", [](const std::wstring& f, const std::wstring&) { return GiveAway(f); }, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::wstring scratch = ScratchDirectory();
    std::wstring temp = scratch + L"\\temp";
    std::wstring outside = scratch + L"\\outside";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    // What a followed link would show: the same name and size as the packed file.
    WriteWholeFile(outside + L"\\info.txt", "planted: other!");
    WriteWholeFile(outside + L"\\precious.txt", "keep me");
    const std::string outside_before = Narrow(ListDirectory(outside));

    ASSERT_EQ(RunCached(L"cached_app", temp, L"exit 0").exit_code, 0u);
    std::wstring folder = OnlyCachedFolder(temp);
    // A mark that only the spoilt folder carries.
    WriteWholeFile(folder + L"\\mark.txt", "old folder");
    if (!c.spoil(folder, outside)) {
      ADD_FAILURE() << "the test could not spoil the folder here";
      continue;
    }

    RunResult result = RunCached(L"cached_app", temp, L"print-main read-file data\\info.txt use-helper exit 3");
    EXPECT_EQ(result.exit_code, 3u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Field(result.out, "main"), Narrow(folder + L"\\probe.dll"));
    EXPECT_EQ(Field(result.out, "file"), "hello from data");
    EXPECT_EQ(Field(result.out, "helper"), "probe helper 42");
    // Made again: a fresh folder in the same place, with the mark only where it comes
    // along, and nothing else left beside it but another's folder.
    if (c.keeps_added) {
      EXPECT_EQ(ReadWholeFile(folder + L"\\mark.txt"), "old folder");
      EXPECT_EQ(ListDirectory(folder), L"data,mark.txt,probe.dll,probe_helper.dll");
    } else {
      EXPECT_FALSE(PathExists(folder + L"\\mark.txt"));
      EXPECT_EQ(ListDirectory(folder), L"data,probe.dll,probe_helper.dll");
    }
    std::wstring digest = folder.substr(folder.rfind(L'\\') + 1);
    std::wstring cache_listing = ListDirectory(temp + L"\\cache");
    if (c.kept_beside) {
      ASSERT_EQ(cache_listing.rfind(digest + L"," + digest + L".onefile-", 0), 0u) << Narrow(cache_listing);
      EXPECT_EQ(ReadWholeFile(temp + L"\\cache\\" + cache_listing.substr(digest.size() + 1) + L"\\mark.txt"), "old folder");
    } else {
      EXPECT_EQ(cache_listing, digest);
    }
    // What the links pointed to is whole.
    EXPECT_EQ(Narrow(ListDirectory(outside)), outside_before);
    EXPECT_EQ(ReadWholeFile(outside + L"\\precious.txt"), "keep me");
    EXPECT_EQ(ReadWholeFile(outside + L"\\info.txt"), "planted: other!");
  }
}

TEST(CachedMode, ADamagedFrameLeavesNoFolderAtAll) {
  // The check of the frame comes before the rename: the unfinished copy goes, and no
  // folder is ever put in place.
  std::wstring scratch = ScratchDirectory();
  std::wstring temp = scratch + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  // A byte near the frame's end: inside the stored blob, long after the main entry.
  std::wstring damaged = scratch + L"\\damaged.exe";
  WriteWholeFile(damaged, testing_support::LauncherWithFrameByteInverted(
                              L"cached_blob", testing_support::FrameLength(L"cached_blob") - 1000));
  RunResult result = testing_support::RunLauncher(damaged, temp, testing_support::WithArguments(L"exit 7"));
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
  EXPECT_EQ(ListDirectory(temp + L"\\cache"), L"");
}

// The process id of a program that has ended, for a sibling that a dead start left.
DWORD EndedProcessId() {
  RunResult ended = testing_support::RunProgram(testing_support::FixturePath(L"winrun.exe"), L"winrun.exe");
  return ended.process_id;
}

TEST(CachedMode, AStartKilledWhileUnpackingLeavesASiblingThatALaterStartRemovesAndNeverUses) {
  std::wstring temp = ScratchDirectory();
  std::wstring cache = temp + L"\\cache";
  HANDLE launcher = testing_support::StartLauncher(LauncherPath(L"cached_slow"), temp, L"exit 0");
  ASSERT_NE(launcher, nullptr);
  // Kill it once its sibling holds the big file, which it is still writing then.
  std::wstring sibling;
  for (int look = 0; look < 200000 && sibling.empty(); ++look) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((cache + L"\\*.onefile-*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      if (PathExists(cache + L"\\" + data.cFileName + L"\\big.bin")) sibling = data.cFileName;
    }
    if (sibling.empty() && WaitForSingleObject(launcher, 0) == WAIT_OBJECT_0) break;
  }
  TerminateProcess(launcher, 99);
  WaitForSingleObject(launcher, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(launcher, &code);
  CloseHandle(launcher);
  ASSERT_FALSE(sibling.empty()) << "the first unpack ended before it could be killed";
  ASSERT_EQ(code, 99u) << "the first unpack ended before it was killed";
  // Only the sibling: nothing was put in place.
  EXPECT_EQ(ListDirectory(cache), sibling);

  // Beside it, folders that are not for a later start to remove: one of a start that
  // still runs (this test's own id), and one of another naming.
  std::wstring digest = sibling.substr(0, 32);
  std::wstring running = digest + L".onefile-" + std::to_wstring(GetCurrentProcessId()) + L"-AAAAAAAAAAA";
  std::wstring foreign = L"notadigest.onefile-" + std::to_wstring(EndedProcessId()) + L"-AAAAAAAAAAA";
  std::wstring dead = digest + L".onefile-" + std::to_wstring(EndedProcessId()) + L"-BBBBBBBBBBB";
  for (const std::wstring& name : {running, foreign, dead}) {
    ASSERT_TRUE(CreateDirectoryW((cache + L"\\" + name).c_str(), nullptr));
    // A copy that a later start must never run: its main entry is no library.
    WriteWholeFile(cache + L"\\" + name + L"\\probe.dll", "not a library");
  }

  RunResult later = RunCached(L"cached_slow", temp, L"print-main exit 4");
  EXPECT_EQ(later.exit_code, 4u) << later.out << later.err;
  EXPECT_EQ(Field(later.out, "main"), Narrow(cache + L"\\" + digest + L"\\probe.dll"));
  // The killed start's sibling and the dead one are gone; the others stay.
  std::vector<std::wstring> expected = {digest, running, foreign};
  std::sort(expected.begin(), expected.end());
  std::wstring joined;
  for (const std::wstring& name : expected) joined += (joined.empty() ? L"" : L",") + name;
  EXPECT_EQ(ListDirectory(cache), joined);
}

TEST(CachedMode, ARepairReplacesThePayloadsEntriesAndKeepsWhatTheApplicationAdded) {
  std::wstring temp = ScratchDirectory();
  ASSERT_EQ(RunCached(L"cached_app", temp, L"exit 0").exit_code, 0u);
  std::wstring folder = OnlyCachedFolder(temp);
  // Beside the payload's files, in one of its folders, and a folder of its own.
  WriteWholeFile(folder + L"\\data\\added.txt", "added beside a packed file");
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\settings").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\settings\\deeper").c_str(), nullptr));
  WriteWholeFile(folder + L"\\settings\\deeper\\user.ini", "colour=blue");
  // A packed file the application overwrote: the check fails on its size.
  WriteWholeFile(folder + L"\\data\\deeper\\note.txt", "changed by the application");

  RunResult result = RunCached(L"cached_app", temp, L"read-file data\\deeper\\note.txt exit 5");
  EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
  // The payload's entry is the payload's again; the additions are where they were.
  EXPECT_EQ(Field(result.out, "file"), "two levels down");
  EXPECT_EQ(ReadWholeFile(folder + L"\\data\\added.txt"), "added beside a packed file");
  EXPECT_EQ(ReadWholeFile(folder + L"\\settings\\deeper\\user.ini"), "colour=blue");
  EXPECT_EQ(ListDirectory(folder), L"data,probe.dll,probe_helper.dll,settings");
  EXPECT_EQ(ListDirectory(folder + L"\\data"), L"added.txt,deeper,info.txt");
  EXPECT_EQ(ListDirectory(temp + L"\\cache"), folder.substr(folder.rfind(L'\\') + 1));
  // And the next start takes the repaired folder as it is.
  RunResult again = RunCached(L"cached_app", temp, L"read-file data\\added.txt exit 6");
  EXPECT_EQ(again.exit_code, 6u) << again.out << again.err;
}

TEST(CachedMode, LeftoverSiblingsCostABoundedShareOfEachStartAndAnothersAreLeftAlone) {
  if (!testing_support::RunningOnWine()) GTEST_SKIP() << "another owner is simulated by another Unix uid";
  std::wstring temp = ScratchDirectory();
  ASSERT_EQ(RunCached(L"cached_app", temp, L"exit 0").exit_code, 0u);
  std::wstring cache = temp + L"\\cache";
  std::wstring folder = OnlyCachedFolder(temp);
  std::wstring digest = folder.substr(folder.rfind(L'\\') + 1);
  DWORD dead = EndedProcessId();
  // Look-alikes of a dead start: a dozen of the user's, and a dozen of another user's,
  // each with a file in it.
  std::vector<std::wstring> own, others;
  for (int i = 0; i < 12; ++i) {
    wchar_t token[16];
    swprintf(token, 16, L"%011d", i);
    std::wstring mine = cache + L"\\" + digest + L".onefile-" + std::to_wstring(dead) + L"-A" + (token + 1);
    std::wstring theirs = cache + L"\\" + digest + L".onefile-" + std::to_wstring(dead) + L"-B" + (token + 1);
    ASSERT_TRUE(CreateDirectoryW(mine.c_str(), nullptr));
    ASSERT_TRUE(testing_support::UnixChmod(mine, 0700));
    WriteWholeFile(mine + L"\\probe.dll", "left by a killed start");
    ASSERT_TRUE(CreateDirectoryW(theirs.c_str(), nullptr));
    WriteWholeFile(theirs + L"\\precious.txt", "another user's");
    ASSERT_TRUE(testing_support::UnixChown(theirs + L"\\precious.txt", kOtherUser, kOtherUser));
    ASSERT_TRUE(testing_support::UnixChown(theirs, kOtherUser, kOtherUser));
    own.push_back(mine);
    others.push_back(theirs);
  }
  auto remaining = [](const std::vector<std::wstring>& folders) {
    int count = 0;
    for (const std::wstring& f : folders) count += PathExists(f) ? 1 : 0;
    return count;
  };
  // One start looks at a few of them only, whatever they are; a few starts clear the
  // user's, and the other user's stay whole.
  EXPECT_EQ(RunCached(L"cached_app", temp, L"exit 1").exit_code, 1u);
  EXPECT_GT(remaining(own), 0) << "one start removed every leftover";
  for (int start = 0; start < 8 && remaining(own) > 0; ++start) {
    EXPECT_EQ(RunCached(L"cached_app", temp, L"exit 1").exit_code, 1u);
  }
  EXPECT_EQ(remaining(own), 0);
  for (const std::wstring& theirs : others) {
    EXPECT_EQ(ReadWholeFile(theirs + L"\\precious.txt"), "another user's") << Narrow(theirs);
  }
}

TEST(CachedFullDisk, AFullDiskGivesTheTemporaryModesMessageAndLeavesNoFolder) {
  // The 1 MiB tmpfs of the small_disk fixture is the temporary folder; the payload's
  // second entry alone is 3,000,000 bytes.
  std::wstring disk = testing_support::BesideExecutable(L"small_disk");
  if (!PathExists(disk + L"\\mounted")) {
    std::string reason = ReadWholeFile(disk + L".refused");
    GTEST_SKIP() << "the small disk is not mounted: "
                 << (reason.empty() ? "run this test through ctest, which mounts it" : reason);
  }
  RunResult result = RunCached(L"cached_disk_full", disk, L"exit 0");
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Error, couldn't unpack file to target path. ([Error " + std::to_string(ERROR_DISK_FULL) + "] ", 0),
            0u)
      << result.err;
  // Neither the final folder nor the sibling it was being unpacked in.
  EXPECT_EQ(ListDirectory(disk + L"\\cache"), L"");
  testing_support::RemoveTree(disk + L"\\cache");
}

TEST(CachedTypelessDisk, ALinkInTheKeptFolderIsFoundWhereFolderReadsGiveNoTypes) {
  // An ext2 file system without its filetype feature, mounted by the typeless_disk
  // fixture: every entry of a folder read comes with an unknown type.
  std::wstring disk = testing_support::BesideExecutable(L"typeless_disk");
  if (!PathExists(disk + L"\\mounted")) {
    std::string reason = ReadWholeFile(disk + L".refused");
    GTEST_SKIP() << "the typeless disk is not mounted: "
                 << (reason.empty() ? "run this test through ctest, which mounts it" : reason);
  }
  std::wstring temp = disk + L"\\temp";
  testing_support::RemoveTree(temp);
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  std::wstring outside = ScratchDirectory();
  // The size of the packed data\info.txt: a size-only check cannot tell them apart.
  WriteWholeFile(outside + L"\\info.txt", "planted: other!");
  ASSERT_EQ(RunCached(L"cached_app", temp, L"exit 0").exit_code, 0u);
  std::wstring folder = OnlyCachedFolder(temp);
  ASSERT_TRUE(DeleteFileW((folder + L"\\data\\info.txt").c_str()));
  ASSERT_TRUE(testing_support::MakeLink(folder + L"\\data\\info.txt", outside + L"\\info.txt", false));

  RunResult result = RunCached(L"cached_app", temp, L"read-file data\\info.txt exit 3");
  EXPECT_EQ(result.exit_code, 3u) << result.out << result.err;
  EXPECT_EQ(Field(result.out, "file"), "hello from data");
  EXPECT_EQ(ReadWholeFile(outside + L"\\info.txt"), "planted: other!");
  testing_support::RemoveTree(temp);
}

TEST(CachedPortable, ProgramDirIsTheExesFolderFromAnyCurrentDirectoryAndAnyFirstArgument) {
  // "{PROGRAM_DIR}\{PRODUCT}-files": beside the .exe, however it was started.
  std::wstring scratch = ScratchDirectory();
  std::wstring app = scratch + L"\\app";
  std::wstring elsewhere = scratch + L"\\elsewhere";
  std::wstring temp = scratch + L"\\temp";
  for (const std::wstring& folder : {app, elsewhere, temp}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::wstring exe = app + L"\\portable.exe";
  ASSERT_TRUE(CopyFileW(LauncherPath(L"cached_portable").c_str(), exe.c_str(), /* bFailIfExists */ TRUE));
  const std::wstring files = app + L"\\Portable-files";
  struct Case {
    const char* label;
    std::wstring current_directory;
    std::wstring typed_argv0;
  };
  const Case cases[] = {
      {"the full path, from another folder", elsewhere, L"\"" + exe + L"\""},
      // argv[0] alone once named a folder "portable.exe\..." below the current one.
      {"a bare name, from its own folder", app, L"portable.exe"},
      {"a bare name, from another folder (as found through PATH)", elsewhere, L"portable.exe"},
      {"a relative path", scratch, L"app\\portable.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::LauncherRun run = testing_support::WithArguments(L"print-main exit 6");
    run.current_directory = c.current_directory;
    run.typed_argv0 = c.typed_argv0;
    RunResult result = testing_support::RunLauncher(exe, temp, run);
    EXPECT_EQ(result.exit_code, 6u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::wstring listing = ListDirectory(files);
    EXPECT_TRUE(IsDigestName(listing)) << Narrow(listing);
    EXPECT_EQ(Field(result.out, "main"), Narrow(files + L"\\" + listing + L"\\probe.dll"));
    EXPECT_EQ(ListDirectory(elsewhere), L"");
    EXPECT_EQ(ListDirectory(app), L"Portable-files,portable.exe");
  }
}

// --- the folders above the kept one -------------------------------------------------------

// Grants Everyone (under Wine: the group and others) the right to write into path.
bool OpenToEveryonesWrites(const std::wstring& path, unsigned unix_mode) {
  return SetAccess(path, L"D:(A;OICI;FA;;;OW)(A;OICI;FA;;;WD)", unix_mode);
}

// Makes path belong to a user who is neither the current one nor SYSTEM nor an
// administrator: another Unix user under Wine; on Windows the Users group, which needs
// the right to restore files.
bool GiveToAnotherUser(const std::wstring& path) {
  if (testing_support::RunningOnWine()) return testing_support::UnixChown(path, kOtherUser, kOtherUser);
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &size)) return false;
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid,
                               nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Gives path's Unix group to one that is no group of the account files, which any process
// may hold (a group with members other than the user); on Windows the same as
// OpenToEveryonesWrites.
bool OpenToAForeignGroupsWrites(const std::wstring& path) {
  if (!testing_support::RunningOnWine()) return OpenToEveryonesWrites(path, 0775);
  return testing_support::UnixChown(path, 0, kOtherUser) && testing_support::UnixChmod(path, 0775);
}

TEST(CachedChain, FoldersThatOthersCouldChangeMakeTheRunTheTemporaryModesAndItRuns) {
  struct Case {
    const char* label;
    // Prepares the spec's root ("{TEMP}") or its level "cache"; elsewhere is a folder of
    // the user's outside it.
    bool (*prepare)(const std::wstring& temp, const std::wstring& elsewhere);
    // The temporary mode's run refuses the same root: nothing runs.
    bool refused;
    // The names temp holds afterwards.
    const wchar_t* temp_after;
  };
  static const Case kCases[] = {
      // A shared temporary folder without the sticky bit: others may rename what the run
      // makes, in either mode.
      {"the spec's root writable by others",
       [](const std::wstring& t, const std::wstring&) { return OpenToEveryonesWrites(t, 0777); }, true, L""},
      {"the spec's root writable by a group with other members",
       [](const std::wstring& t, const std::wstring&) { return OpenToAForeignGroupsWrites(t); }, true, L""},
      // Another user was first to make the level.
      {"a level made by another user", [](const std::wstring& t, const std::wstring&) {
         return CreateDirectoryW((t + L"\\cache").c_str(), nullptr) && GiveToAnotherUser(t + L"\\cache");
       }, false, L"cache"},
      {"a level writable by others", [](const std::wstring& t, const std::wstring&) {
         return CreateDirectoryW((t + L"\\cache").c_str(), nullptr) && OpenToEveryonesWrites(t + L"\\cache", 0777);
       }, false, L"cache"},
      {"a level that is a link", [](const std::wstring& t, const std::wstring& elsewhere) {
         return testing_support::MakeLink(t + L"\\cache", elsewhere, true);
       }, false, L"cache"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::wstring scratch = ScratchDirectory();
    std::wstring temp = scratch + L"\\temp";
    std::wstring elsewhere = scratch + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    if (!c.prepare(temp, elsewhere)) {
      ADD_FAILURE() << "the test could not prepare the folders here";
      continue;
    }
    RunResult result = RunCached(L"cached_app", temp, L"print-pid print-main print-env use-helper exit 9");
    if (c.refused) {
      EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
      EXPECT_EQ(result.err, "Error, couldn't create target directory. ([Error 5] Access denied.)\n");
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_EQ(result.exit_code, 9u) << result.out << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(Field(result.out, "helper"), "probe helper 42");
      // The temporary mode's run: a child, a fresh folder of the default name, deleted.
      EXPECT_NE(Field(result.out, "pid"), std::to_string(result.process_id));
      EXPECT_EQ(
          Field(result.out, "main").rfind(Narrow(temp + L"\\onefile_" + std::to_wstring(result.process_id) + L"_"), 0),
          0u)
          << result.out;
      EXPECT_NE(Field(result.out, "ZORVEL_ONEFILE_RANDOM"), "<absent>");
    }
    EXPECT_EQ(ListDirectory(temp), c.temp_after);
    // Nothing was made in the level that is not the user's alone, nor through the link.
    if (std::wstring(c.temp_after) == L"cache") {
      EXPECT_EQ(ListDirectory(temp + L"\\cache"), L"");
    }
    EXPECT_EQ(ListDirectory(elsewhere), L"");
    testing_support::RemoveLink(temp + L"\\cache", true);
  }
}

// Starts the shell script as another Unix user, on the Linux side. Wine gives no handle
// of a Linux process, so the script itself must tell when it has ended.
bool StartAsOtherUnixUser(const std::wstring& script) {
  return testing_support::StartAsUnixUser(kOtherUser, kOtherUser, Narrow(script));
}

// Whether the other Unix user can enter and write folder: not when a folder above the
// build tree is closed to others (a checkout below a mode-0700 folder).
bool OtherUnixUserReaches(const std::wstring& folder) {
  std::string unix_folder = testing_support::UnixName(folder);
  std::string script = "touch '" + unix_folder + "/reached'";
  // A Unix program started from Wine is not waited for through its handle: the mark is.
  if (!StartAsOtherUnixUser(std::wstring(script.begin(), script.end()))) return false;
  for (int wait = 0; wait < 100 && !PathExists(folder + L"\\reached"); ++wait) Sleep(50);
  return PathExists(folder + L"\\reached");
}

TEST(CachedChain, AnotherUserExchangingALevelAboveTheKeptFolderNeverGetsItsLibraryRun) {
  if (!testing_support::RunningOnWine()) GTEST_SKIP() << "the other user is simulated by another Unix uid";
  // The digest folder's name, from a start in a folder of the test's own.
  std::wstring probe_temp = ScratchDirectory();
  ASSERT_EQ(RunCached(L"cached_app", probe_temp, L"exit 0").exit_code, 0u);
  std::wstring digest = OnlyCachedFolder(probe_temp);
  digest = digest.substr(digest.rfind(L'\\') + 1);
  std::wstring reach = ScratchDirectory() + L"\\reach";
  ASSERT_TRUE(CreateDirectoryW(reach.c_str(), nullptr));
  ASSERT_TRUE(testing_support::UnixChmod(reach, 0777));
  if (!OtherUnixUserReaches(reach)) GTEST_SKIP() << "the other Unix user cannot reach the test's scratch folder";

  enum Outcome { kCached, kTemporary, kEither, kRefused };
  struct Case {
    const char* label;
    // The folder above the spec's root: its mode, and whether the other user owns it.
    unsigned above_mode;
    bool above_theirs;
    unsigned root_mode;
    // What the racer exchanges: "cache" in the root, or the root itself in the folder
    // above.
    bool exchanges_root;
    Outcome outcome;
  };
  // A shared root lets the other user rename "cache" and put a folder of its own with
  // another library there; a sticky one keeps the user's "cache" the user's (theirs is
  // refused, and the run goes the temporary mode's way); an owner-only root keeps it out;
  // but a folder above the root that is theirs lets them exchange the root itself.
  const Case cases[] = {
      {"the spec's root open to everyone", 0755, false, 0777, false, kRefused},
      {"the spec's root shared and sticky", 0755, false, 01777, false, kEither},
      {"the spec's root the user's alone", 0755, false, 0755, false, kCached},
      {"the folder above the spec's root another user's", 0755, true, 0755, true, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring scratch = ScratchDirectory();
    std::wstring above = scratch + L"\\above";
    std::wstring temp = above + L"\\temp";
    std::wstring racer = scratch + L"\\racer";
    ASSERT_TRUE(CreateDirectoryW(above.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(racer.c_str(), nullptr));
    ASSERT_TRUE(testing_support::UnixChmod(racer, 0777));
    ASSERT_TRUE(testing_support::UnixChmod(temp, c.root_mode));
    ASSERT_TRUE(testing_support::UnixChmod(above, c.above_mode));
    if (c.above_theirs) {
      ASSERT_TRUE(testing_support::UnixChown(above, kOtherUser, kOtherUser));
    }
    // Its library returns 7 whatever it is asked.
    ASSERT_TRUE(CopyFileW(testing_support::FixturePath(L"tiny_app.dll").c_str(), (racer + L"\\probe.dll").c_str(), FALSE));
    ASSERT_TRUE(testing_support::UnixChmod(racer + L"\\probe.dll", 0644));
    std::string unix_arena = testing_support::UnixName(c.exchanges_root ? above : temp);
    std::string unix_racer = testing_support::UnixName(racer);
    std::string level = c.exchanges_root ? "temp" : "cache";
    std::string inner = (c.exchanges_root ? "temp/cache/" : "cache/") + Narrow(digest);
    // It renames away every level that is not its own or holds a digest folder not its
    // own, and makes its own in its place, until told to stop (or a minute has passed).
    std::string script = "cd '" + unix_arena + "' || exit 1; i=0; end=$(($(date +%s)+60)); while [ ! -e '" + unix_racer +
                         "/stop' ] && [ $(date +%s) -lt $end ]; do i=$((i+1)); " + "if { [ -e " + level + " ] && [ ! -O " +
                         level + " ]; } || { [ -e " + inner + " ] && [ ! -O " + inner + " ]; }; then mv " + level +
                         " gone$i 2>/dev/null; fi; mkdir -p " + inner + " 2>/dev/null && cp '" + unix_racer + "/probe.dll' " +
                         inner + "/ 2>/dev/null; done; touch '" + unix_racer + "/done'";
    ASSERT_TRUE(StartAsOtherUnixUser(std::wstring(script.begin(), script.end())));
    int foreign = 0;
    for (int run = 0; run < 12; ++run) {
      RunResult result = RunCached(L"cached_app", temp, L"print-main exit 0");
      if (result.exit_code == 7) ++foreign;
      std::string main = Field(result.out, "main");
      bool cached = main.rfind(Narrow(temp + L"\\cache\\" + digest + L"\\probe.dll"), 0) == 0;
      bool temporary = main.rfind(Narrow(temp + L"\\onefile_"), 0) == 0;
      if (c.outcome == kRefused) {
        EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
        EXPECT_EQ(result.err, "Error, couldn't create target directory. ([Error 5] Access denied.)\n");
        continue;
      }
      EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
      EXPECT_TRUE(c.outcome == kCached ? cached : c.outcome == kTemporary ? temporary : cached || temporary)
          << result.out;
    }
    WriteWholeFile(racer + L"\\stop", "");
    for (int wait = 0; wait < 200 && !PathExists(racer + L"\\done"); ++wait) Sleep(50);
    EXPECT_TRUE(PathExists(racer + L"\\done")) << "the other user's script did not end";
    EXPECT_EQ(foreign, 0) << "runs that ran the other user's library";
  }
}

TEST(CachedRace, SixteenInstancesOnAnEmptyCacheAllRunAndLeaveOneFolder) {
  constexpr int kInstances = 16;
  std::wstring temp = ScratchDirectory();
  std::vector<RunResult> results = testing_support::RunTogether(kInstances, [&](int i) {
    return RunCached(L"cached_app", temp, L"use-helper read-file data\\deeper\\note.txt exit " + std::to_wstring(100 + i));
  });
  for (int i = 0; i < kInstances; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].exit_code, static_cast<DWORD>(100 + i)) << results[i].out << results[i].err;
    EXPECT_EQ(results[i].err, "");
    EXPECT_EQ(Field(results[i].out, "helper"), "probe helper 42");
    EXPECT_EQ(Field(results[i].out, "file"), "two levels down");
  }
  // One final folder, no sibling, and it holds the application whole.
  std::wstring folder = OnlyCachedFolder(temp);
  EXPECT_EQ(ListDirectory(folder), L"data,probe.dll,probe_helper.dll");
}

TEST(TemporaryOwnSpec, ASpecWithAPerRunPlaceholderUnpacksAfreshAndCleansUp) {
  // {PID} and {RANDOM} keep the temporary mode: a child, a new folder, deleted after.
  std::wstring temp = ScratchDirectory();
  RunResult result = RunCached(L"temporary_own_spec", temp, L"print-pid print-main exit 9");
  EXPECT_EQ(result.exit_code, 9u) << result.out << result.err;
  std::string prefix = Narrow(temp + L"\\own_" + std::to_wstring(result.process_id) + L"_");
  EXPECT_EQ(Field(result.out, "main").rfind(prefix, 0), 0u) << result.out;
  EXPECT_NE(Field(result.out, "pid"), std::to_string(result.process_id)) << "the application ran in the parent";
  EXPECT_EQ(ListDirectory(temp), L"");
}

}  // namespace
