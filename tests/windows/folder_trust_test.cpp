// The folders a run uses, as another local user, a group member or the user's own setup
// would find them: the temporary mode refuses parents that someone else could change
// before it makes anything, what the launcher makes is the user's alone whatever the
// umask, and the user's own, a shared sticky and a private group's folders still work in
// both modes.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "process_runner.h"
#include "unix_files.h"

namespace {

using testing_support::LauncherPath;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::PathExists;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// Another user than the one the tests run as (root under Wine), and a group that no
// account file names, which any process may hold.
constexpr unsigned kOtherUser = 4321;
constexpr unsigned kForeignGroup = 4321;

const char kRefusal[] = "Error, couldn't create target directory. ([Error 5] Access denied.)\n";

RunResult RunBuild(const wchar_t* launcher, const std::wstring& temp, const std::wstring& arguments) {
  return testing_support::RunLauncher(LauncherPath(launcher), temp, testing_support::WithArguments(arguments));
}

// The value of "label=..." in a probe's output, up to the line's end.
std::string Field(const std::string& out, const std::string& label) {
  std::size_t at = out.find(label + "=");
  if (at == std::string::npos) return "";
  at += label.size() + 1;
  return out.substr(at, out.find('\n', at) - at);
}

bool MakeFolder(const std::wstring& path, unsigned mode, unsigned owner = 0, unsigned group = 0) {
  return CreateDirectoryW(path.c_str(), nullptr) && testing_support::UnixChown(path, owner, group) &&
         testing_support::UnixChmod(path, mode);
}

// Whether root's group has no member but root in this machine's account files, as the
// rows that count on a private group need (Debian's are so).
bool RootsGroupIsPrivate() {
  // Each line's ':'-separated fields.
  auto lines = [](const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
      out.push_back(fields);
    }
    return out;
  };
  bool root_listed = false;
  for (const auto& fields : lines(testing_support::ReadWholeFile(L"Z:\\etc\\group"))) {
    if (fields.size() >= 3 && fields[2] == "0") {
      if (fields.size() > 3 && !fields[3].empty() && fields[3] != "root") return false;
      root_listed = true;
    }
  }
  for (const auto& fields : lines(testing_support::ReadWholeFile(L"Z:\\etc\\passwd"))) {
    if (fields.size() >= 4 && fields[3] == "0" && fields[2] != "0") return false;
  }
  return root_listed;
}

// The umask for the programs this test starts, restored when it goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask) : before_(testing_support::UnixUmask(mask)) {}
  ~ScopedUmask() {
    if (before_ >= 0) testing_support::UnixUmask(static_cast<unsigned>(before_));
  }

 private:
  long long before_;
};

TEST(FolderTrust, TemporaryModeRefusesParentsOthersCouldChangeBeforeItMakesAnything) {
  if (!testing_support::RunningOnWine()) GTEST_SKIP() << "other users are simulated by other Unix uids";
  struct Case {
    const char* label;
    // Makes the folder TEMP names (or the levels above a missing one) in scratch and
    // returns TEMP; watched is a folder that must stay as it was made (empty).
    bool (*prepare)(const std::wstring& scratch, std::wstring* temp, std::wstring* watched);
  };
  static const Case kCases[] = {
      {"TEMP writable by everyone, not sticky",
       [](const std::wstring& s, std::wstring* temp, std::wstring* watched) {
         *temp = *watched = s + L"\\shared";
         return MakeFolder(*temp, 0777);
       }},
      {"TEMP writable by a group with other members",
       [](const std::wstring& s, std::wstring* temp, std::wstring* watched) {
         *temp = *watched = s + L"\\grouped";
         return MakeFolder(*temp, 0775, 0, kForeignGroup);
       }},
      // Its owner may rename TEMP and put a folder of theirs in its place.
      {"TEMP inside a folder of another user's",
       [](const std::wstring& s, std::wstring* temp, std::wstring* watched) {
         *temp = *watched = s + L"\\theirs\\temp";
         return MakeFolder(s + L"\\theirs", 0755, kOtherUser, kOtherUser) && MakeFolder(*temp, 0755);
       }},
      // The launcher would make TEMP's missing levels inside the one they made first.
      {"TEMP missing below a level another user made first",
       [](const std::wstring& s, std::wstring* temp, std::wstring* watched) {
         *watched = s + L"\\theirs";
         *temp = *watched + L"\\profile\\temp";
         return MakeFolder(*watched, 0777, kOtherUser, kOtherUser);
       }},
      {"TEMP a sticky shared folder's level of another user's",
       [](const std::wstring& s, std::wstring* temp, std::wstring* watched) {
         *temp = *watched = s + L"\\sticky\\theirs";
         return MakeFolder(s + L"\\sticky", 01777) && MakeFolder(*temp, 0777, kOtherUser, kOtherUser);
       }},
      {"TEMP a link to a folder of the user's",
       [](const std::wstring& s, std::wstring* temp, std::wstring* watched) {
         *watched = s + L"\\real";
         *temp = s + L"\\link";
         return MakeFolder(*watched, 0700) && testing_support::MakeLink(*temp, *watched, true);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::wstring scratch = ScratchDirectory();
    std::wstring temp, watched;
    ASSERT_TRUE(c.prepare(scratch, &temp, &watched)) << "the test could not prepare the folders here";
    for (const wchar_t* launcher : {L"run_app", L"cached_app"}) {
      SCOPED_TRACE(Narrow(launcher));
      // A cached build gives way to the temporary mode on such a folder, and then refuses
      // it just the same.
      RunResult result = RunBuild(launcher, temp, L"print-main exit 9");
      EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
      EXPECT_EQ(result.err, kRefusal);
      EXPECT_EQ(result.out, "") << "something ran";
      EXPECT_EQ(ListDirectory(watched), L"") << "something was made there";
    }
    testing_support::RemoveLink(scratch + L"\\link", true);
  }
}

TEST(FolderTrust, AnAccessListEntryForAnotherUserMakesAPrivateGroupsTempShared) {
  if (!testing_support::RunningOnWine()) GTEST_SKIP() << "a POSIX access list is the Unix side's";
  // The mode alone (0775, root's group of no other member) would pass; the access list
  // lets the other user write, and the group's bits are only its mask.
  if (!RootsGroupIsPrivate()) GTEST_SKIP() << "root's group has other members here";
  std::wstring temp = ScratchDirectory() + L"\\listed";
  ASSERT_TRUE(MakeFolder(temp, 0775));
  if (!testing_support::UnixGrantUser(temp, kOtherUser)) GTEST_SKIP() << "the file system keeps no access lists";
  ASSERT_EQ(testing_support::UnixMode(temp) & 0777, 0775);
  RunResult result = RunBuild(L"run_app", temp, L"print-main exit 9");
  EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
  EXPECT_EQ(result.err, kRefusal);
  EXPECT_EQ(ListDirectory(temp), L"");
}

TEST(FolderTrust, TheUsersOwnASharedStickyAndAPrivateGroupsTempRunInBothModes) {
  struct Case {
    const char* label;
    bool (*prepare)(const std::wstring& scratch, std::wstring* temp);
    unsigned umask;
    bool needs_private_group = false;
  };
  static const Case kCases[] = {
      {"the user's own TEMP", [](const std::wstring& s, std::wstring* temp) {
         *temp = s + L"\\own";
         return CreateDirectoryW(temp->c_str(), nullptr) != 0;
       }, 022},
      {"a sticky shared TEMP", [](const std::wstring& s, std::wstring* temp) {
         *temp = s + L"\\sticky";
         return MakeFolder(*temp, 01777);
       }, 022},
      {"a sticky shared folder with the user's own level", [](const std::wstring& s, std::wstring* temp) {
         *temp = s + L"\\sticky\\mine";
         return MakeFolder(s + L"\\sticky", 01777) && MakeFolder(*temp, 0700);
       }, 022},
      // root's group has no other member in the account files.
      {"umask 002 and a TEMP of the user's private group", [](const std::wstring& s, std::wstring* temp) {
         *temp = s + L"\\private";
         return MakeFolder(*temp, 0775);
       }, 002, true},
      {"umask 002 and a TEMP the run makes", [](const std::wstring& s, std::wstring* temp) {
         *temp = s + L"\\made\\later\\temp";
         return true;
       }, 002},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Elsewhere than under Wine only the first row's folder can be made here.
    if (!testing_support::RunningOnWine() && &c != &kCases[0]) continue;
    if (c.needs_private_group && !RootsGroupIsPrivate()) continue;
    std::wstring scratch = ScratchDirectory();
    std::wstring temp;
    ASSERT_TRUE(c.prepare(scratch, &temp)) << "the test could not prepare the folders here";
    ScopedUmask mask(c.umask);
    RunResult temporary = RunBuild(L"run_app", temp, L"print-main exit 7");
    EXPECT_EQ(temporary.exit_code, 7u) << temporary.out << temporary.err;
    EXPECT_EQ(Field(temporary.out, "main").rfind(Narrow(temp + L"\\onefile_"), 0), 0u) << temporary.out;
    EXPECT_EQ(ListDirectory(temp), L"");
    // The first cached start unpacks, the second runs from the kept folder in the
    // launcher's own process: the folders it made passed its own check.
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      RunResult cached = RunBuild(L"cached_app", temp, L"print-pid print-main exit 5");
      EXPECT_EQ(cached.exit_code, 5u) << cached.out << cached.err;
      EXPECT_EQ(Field(cached.out, "main").rfind(Narrow(temp + L"\\cache\\"), 0), 0u) << cached.out;
      EXPECT_EQ(Field(cached.out, "pid"), std::to_string(cached.process_id)) << "not run from the kept folder";
    }
    if (testing_support::RunningOnWine()) {
      // What the launcher made is the user's alone, whatever the umask.
      std::wstring cache = temp + L"\\cache";
      std::wstring kept = cache + L"\\" + ListDirectory(cache);
      for (const std::wstring& folder : {cache, kept}) {
        EXPECT_EQ(testing_support::UnixMode(folder) & 077, 0) << Narrow(folder);
      }
    }
  }
}

TEST(FolderTrust, UnderUmask002TheRunFolderIsClosedToTheUsersGroup) {
  if (!testing_support::RunningOnWine()) GTEST_SKIP() << "a umask and a group member are the Unix side's";
  std::wstring scratch = ScratchDirectory();
  std::wstring temp = scratch + L"\\temp";
  std::wstring reach = scratch + L"\\reach";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(reach.c_str(), nullptr));
  ASSERT_TRUE(testing_support::UnixChmod(reach, 0777));
  std::string unix_reach = testing_support::UnixName(reach);
  ASSERT_TRUE(testing_support::StartAsUnixUser(kOtherUser, 0, "touch '" + unix_reach + "/reached'"));
  for (int wait = 0; wait < 100 && !PathExists(reach + L"\\reached"); ++wait) Sleep(50);
  bool member_reaches = PathExists(reach + L"\\reached");

  HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"FolderTrustRunning");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"FolderTrustRelease");
  ASSERT_NE(running, nullptr);
  ASSERT_NE(release, nullptr);
  HANDLE launcher = nullptr;
  {
    ScopedUmask mask(002);
    launcher = testing_support::StartLauncher(LauncherPath(L"run_app"), temp,
                                              L"set-event FolderTrustRunning wait-event FolderTrustRelease exit 3");
  }
  ASSERT_NE(launcher, nullptr);
  ASSERT_EQ(WaitForSingleObject(running, 30000), WAIT_OBJECT_0);
  std::wstring folder = temp + L"\\" + ListDirectory(temp);
  EXPECT_EQ(testing_support::UnixMode(folder) & 077, 0) << Narrow(folder);
  if (member_reaches) {
    // A member of the user's primary group tries to put its own library in place.
    std::string unix_folder = testing_support::UnixName(folder);
    ASSERT_TRUE(testing_support::StartAsUnixUser(
        kOtherUser, 0, "cp /dev/null '" + unix_folder + "/planted.dll' 2>/dev/null; touch '" + unix_reach + "/tried'"));
    for (int wait = 0; wait < 100 && !PathExists(reach + L"\\tried"); ++wait) Sleep(50);
    EXPECT_TRUE(PathExists(reach + L"\\tried"));
    EXPECT_FALSE(PathExists(folder + L"\\planted.dll")) << "a group member wrote into the run folder";
  }
  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(launcher, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(launcher, &code);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ListDirectory(temp), L"");
  CloseHandle(launcher);
  CloseHandle(running);
  CloseHandle(release);
}

}  // namespace
