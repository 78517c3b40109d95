// in-process
// The clean-up removes links inside the target directory as links: what they point to,
// outside the tree, stays whole, and the target directory is gone afterwards. Where an
// entry may be a link and cannot be removed as one, the tree is kept; where an ordinary
// entry cannot be deleted, it alone stays.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/system_calls.h"
#include "fixture_paths.h"
#include "junction_stand_in.h"
#include "system_call_hook.h"
#include "launcher_state.h"
#include "unix_files.h"
#include "launcher/cleanup.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/deletion/cleanup_gate.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "target/platform.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "process_runner.h"

namespace {

using testing_support::WriteWholeFile;
using testing_support::ListDirectory;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchDirectory;

using testing_support::HookSystemCallAs;
using testing_support::MakeLink;
using testing_support::Narrow;
using testing_support::RemoveLink;

// The process's current directory moved to a folder holding one witness file for as
// long as it lives: Wine's shell, given a folder path of MAX_PATH units, empties the
// current directory instead of the tree.
class WitnessDirectory {
 public:
  explicit WitnessDirectory(const std::wstring& folder) : folder_(folder) {
    CreateDirectoryW(folder_.c_str(), nullptr);
    WriteWholeFile(folder_ + L"\\witness.txt", "still here");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    previous_ = previous;
    SetCurrentDirectoryW(folder_.c_str());
  }
  ~WitnessDirectory() { SetCurrentDirectoryW(previous_.c_str()); }
  std::wstring Listing() const { return ListDirectory(folder_); }

 private:
  std::wstring folder_, previous_;
};

// A name of count units of letter.
std::wstring Letters(std::size_t count, wchar_t letter) { return std::wstring(count, letter); }

// The same path behind "\\?\", for the test's own calls on paths of MAX_PATH units or more.
std::wstring LongForm(const std::wstring& path) { return L"\\\\?\\" + path; }

// Faults of the calls that tell an entry's nature; each also leaves a last error that
// reads as "nothing there".
enum class NatureFault { kNone, kInformation, kFinalPath, kFinalPathTooLong };
NatureFault nature_fault = NatureFault::kNone;
decltype(&GetFileInformationByHandle) real_information = nullptr;
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
FinalPathFunction real_final_path = nullptr;

BOOL WINAPI FailingInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  if (nature_fault != NatureFault::kInformation) return real_information(file, information);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

DWORD WINAPI FailingFinalPath(HANDLE file, LPWSTR buffer, DWORD capacity, DWORD flags) {
  switch (nature_fault) {
    case NatureFault::kFinalPath:
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    case NatureFault::kFinalPathTooLong:
      // The size it would need: more than the buffer holds.
      SetLastError(ERROR_FILE_NOT_FOUND);
      return capacity + 100;
    default:
      return real_final_path(file, buffer, capacity, flags);
  }
}

// What Wine's host query answers while a test pretends another host.
const char* pretended_host = nullptr;
void CDECL PretendedHostVersion(const char** system_name, const char** release) {
  *system_name = pretended_host;
  *release = "1.0";
}

// A scratch folder with a precious folder outside the target directory and a target
// directory holding ordinary files; the test adds links.
class CleanupLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_platform(table_);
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
    testing_support::CurrentRun().reader.started = true;
    // The walk by paths is the Windows form's; the Wine form's walk relative to the held
    // folder is shown in made_folder_test.cpp.
    testing_support::MarkFolderMade(target_, &windows_platform);
  }
  void TearDown() override {
    use_platform(nullptr);
  }

  void ExpectOutsideWhole() {
    EXPECT_EQ(ListDirectory(outside_), L"inner,precious.txt");
    EXPECT_EQ(ReadWholeFile(outside_ + L"\\precious.txt"), "keep me");
    EXPECT_EQ(ReadWholeFile(outside_ + L"\\inner\\deep.txt"), "keep me too");
  }

  std::wstring root_, outside_, target_;
  // The platform table the test runs with; nullptr: this system's own.
  const struct platform* table_ = nullptr;
};

// What Wine shows alike for both tables (a tree without links, entries that will not go)
// runs with each of them.
class CleanupBothTables : public CleanupLinksTest, public ::testing::WithParamInterface<const struct platform*> {
 protected:
  void SetUp() override {
    table_ = GetParam();
    CleanupLinksTest::SetUp();
  }
};

std::string TableName(const ::testing::TestParamInfo<const struct platform*>& info) {
  return info.param == &windows_platform ? "Windows" : "WineOnLinux";
}

INSTANTIATE_TEST_SUITE_P(Tables, CleanupBothTables, ::testing::Values(&windows_platform, &wine_linux_platform),
                         TableName);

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

  cleanup_and_release(&testing_support::CurrentRun());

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

  cleanup_and_release(&testing_support::CurrentRun());

  EXPECT_FALSE(PathExists(target_));
  EXPECT_EQ(ListDirectory(outside_), L"back,inner,precious.txt");
  EXPECT_EQ(ReadWholeFile(outside_ + L"\\precious.txt"), "keep me");
  // The scratch folder's own removal would follow it (as the shell does).
  RemoveLink(outside_ + L"\\back", true);
}

TEST_P(CleanupBothTables, ATreeWithoutLinksIsDeletedWhole) {
  cleanup_and_release(&testing_support::CurrentRun());
  EXPECT_FALSE(PathExists(target_));
  ExpectOutsideWhole();
}

TEST_F(CleanupLinksTest, AnEntryOfUnknownNatureKeepsTheTreeWhateverErrorCodeIsLeft) {
  // A link out of the tree and a fault in telling what the target directory is: each
  // leaves ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND as the last error, which must not
  // be read as "gone" (the shell would then delete through the link).
  struct Row {
    const char* label;
    NatureFault fault;
  };
  static const Row kRows[] = {
      {"GetFileInformationByHandle fails after the open succeeded", NatureFault::kInformation},
      {"GetFinalPathNameByHandleW fails", NatureFault::kFinalPath},
      {"the final path does not fit", NatureFault::kFinalPathTooLong},
  };
  real_information = HookSystemCallAs("GetFileInformationByHandle", &FailingInformation);
  ASSERT_NE(real_information, nullptr);
  real_final_path = reinterpret_cast<FinalPathFunction>(
      override_system_call("GetFinalPathNameByHandleW", reinterpret_cast<void*>(&FailingFinalPath)));
  ASSERT_NE(real_final_path, nullptr);
  ASSERT_TRUE(MakeLink(target_ + L"\\to_folder", outside_, true));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    nature_fault = row.fault;
    cleanup_and_release(&testing_support::CurrentRun());
    nature_fault = NatureFault::kNone;
    ExpectOutsideWhole();
    EXPECT_EQ(ListDirectory(target_), L"main.dll,sub,to_folder") << "the tree was not kept whole";
  }
  HookSystemCallAs("GetFileInformationByHandle", real_information);
  override_system_call("GetFinalPathNameByHandleW", nullptr);
  // Told right, the same tree goes.
  cleanup_and_release(&testing_support::CurrentRun());
  ExpectOutsideWhole();
  EXPECT_FALSE(PathExists(target_));
}

TEST_F(CleanupLinksTest, UnderWineOnAnyHostALinkThatCannotBeRemovedKeepsTheTree) {
  // Under Wine on macOS or a BSD a Unix link looks as it does on Linux, but the launcher
  // knows no way to remove it alone there: the tree must be kept, and nothing the links
  // lead to may be touched. Only Linux hosts could be run here; the others are pretended
  // through Wine's host query.
  if (testing_support::UnixName(root_).empty()) GTEST_SKIP() << "Unix links exist only under Wine";
  struct Row {
    const char* host;
    const wchar_t* link;
    const wchar_t* target;
    bool directory;
  };
  static const Row kRows[] = {
      // A file link shows no reparse attribute: only its final path gives it away.
      {"Darwin", L"\\to_file.txt", L"\\outside\\precious.txt", false},
      // RemoveDirectoryW on a folder link removes the folder it leads to when that is empty.
      {"FreeBSD", L"\\sub\\to_empty", L"\\empty", true},
  };
  ASSERT_TRUE(CreateDirectoryW((root_ + L"\\empty").c_str(), nullptr));
  override_system_call("wine_get_host_version", reinterpret_cast<void*>(&PretendedHostVersion));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.host);
    pretended_host = row.host;
    // The table is chosen again, from the pretended host.
    use_platform(nullptr);
    ASSERT_EQ(current_platform(), &wine_elsewhere_platform);
    ASSERT_TRUE(MakeLink(target_ + row.link, root_ + row.target, row.directory));
    cleanup_and_release(&testing_support::CurrentRun());
    ExpectOutsideWhole();
    EXPECT_TRUE(PathExists(root_ + L"\\empty"));
    EXPECT_TRUE(PathExists(target_ + L"\\main.dll")) << "the tree was deleted past a link";
    RemoveLink(target_ + row.link, row.directory);
  }
  // Without links the tree goes on those hosts too.
  cleanup_and_release(&testing_support::CurrentRun());
  override_system_call("wine_get_host_version", nullptr);
  use_platform(nullptr);
  EXPECT_FALSE(PathExists(target_));
  EXPECT_EQ(ListDirectory(root_), L"empty,outside");
}

TEST_P(CleanupBothTables, AnUndeletableEntryTooLongForTheShellStaysAloneTheRestGoes) {
  // A file whose path is too long for the shell, so the walk must delete it itself, and
  // which cannot be deleted: the rest of the tree still goes; only that file and the
  // folders that hold it stay, and the shell never sees a folder of MAX_PATH units (the
  // witness in the current directory stays).
  struct Row {
    const char* label;
    std::size_t folder_length;  // of the folder that holds the file
    bool read_only;             // else held open without delete sharing
    bool wine_unlinks;          // Wine counts it as a possible link and unlinks it
  };
  static const Row kRows[] = {
      {"248..259 units, held open", 240, false, false},
      {"248..259 units, read-only", 240, true, false},
      // Wine's GetFinalPathNameByHandleW fails past MAX_PATH, so there the file may be a
      // link and goes through unlink(2), which heeds neither sharing nor read-only; with
      // the Windows table it stays, in a folder the shell must not be given.
      {"folder of MAX_PATH + 20 units, held open", MAX_PATH + 20, false, true},
  };
  bool unlinks = GetParam() == &wine_linux_platform;
  WitnessDirectory witness(root_ + L"\\current");
  std::wstring deep = target_ + L"\\deep";
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    if (!PathExists(target_)) {
      // A new folder of the run: the clean-up deletes only the one it recorded.
      ASSERT_TRUE(CreateDirectoryW(target_.c_str(), nullptr));
      testing_support::MarkFolderMade(target_, &windows_platform);
    }
    if (!PathExists(target_ + L"\\sub")) {
      ASSERT_TRUE(CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr));
    }
    WriteWholeFile(target_ + L"\\main.dll", "unpacked");
    WriteWholeFile(target_ + L"\\sub\\data.txt", "unpacked");
    CreateDirectoryW(deep.c_str(), nullptr);
    ASSERT_GT(row.folder_length, deep.size() + 1);
    std::wstring folder = deep + L"\\" + Letters(row.folder_length - deep.size() - 1, L'a');
    std::wstring file = folder + L"\\stays.bin";
    ASSERT_GE(file.size(), static_cast<std::size_t>(MAX_PATH - 12));
    ASSERT_TRUE(CreateDirectoryW(LongForm(folder).c_str(), nullptr));
    WriteWholeFile(LongForm(file), "cannot go");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (row.read_only) {
      ASSERT_TRUE(SetFileAttributesW(LongForm(file).c_str(), FILE_ATTRIBUTE_READONLY));
    } else {
      held = CreateFileW(LongForm(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    cleanup_and_release(&testing_support::CurrentRun());
    if (row.wine_unlinks && unlinks) {
      EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
    } else {
      EXPECT_EQ(ListDirectory(target_), L"deep") << "more than the undeletable branch stayed";
      EXPECT_EQ(ListDirectory(deep), Letters(folder.size() - deep.size() - 1, L'a'));
      EXPECT_EQ(ListDirectory(LongForm(folder)), L"stays.bin");
    }
    EXPECT_EQ(witness.Listing(), L"witness.txt");
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetFileAttributesW(LongForm(file).c_str(), FILE_ATTRIBUTE_NORMAL);
    // Once it can be deleted, it goes too.
    cleanup_and_release(&testing_support::CurrentRun());
    EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
  }
  EXPECT_EQ(witness.Listing(), L"witness.txt");
  ExpectOutsideWhole();
}

TEST_F(CleanupLinksTest, ALinkOfMaxPathUnitsOrMoreGoesAsALink) {
  // Links whose own path is MAX_PATH units or longer, out of the tree: removed as links
  // (with the long-path form; without it they would never go and keep the tree for good).
  struct Row {
    std::size_t length;  // of the link's path
    const wchar_t* target;
    bool directory;
  };
  static const Row kRows[] = {
      {MAX_PATH, L"\\outside", true},
      {MAX_PATH + 40, L"\\outside\\precious.txt", false},
  };
  WitnessDirectory witness(root_ + L"\\current");
  std::wstring folder = target_ + L"\\deep";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.length);
    std::wstring link = folder + L"\\" + Letters(row.length - folder.size() - 1, row.directory ? L'd' : L'f');
    ASSERT_EQ(link.size(), row.length);
    ASSERT_TRUE(MakeLink(link, root_ + row.target, row.directory));
  }
  cleanup_and_release(&testing_support::CurrentRun());
  ExpectOutsideWhole();
  EXPECT_FALSE(PathExists(target_)) << Narrow(ListDirectory(target_));
  EXPECT_EQ(witness.Listing(), L"witness.txt");
}

// --- the Windows table where Wine cannot show what Windows does ------------------------

class CleanupWindowsTable : public CleanupLinksTest {
 protected:
  void SetUp() override {
    table_ = &windows_platform;
    CleanupLinksTest::SetUp();
  }
  void TearDown() override {
    testing_support::JunctionStandIn::Forget();
    CleanupLinksTest::TearDown();
  }
};

TEST_F(CleanupWindowsTable, AJunctionAnywhereInTheTreeGoesAsItselfAndWhatItLeadsToStays) {
  struct Row {
    const char* label;
    const wchar_t* folder;  // where the junction is, below the target directory
  };
  static const Row kRows[] = {{"at the top", L""}, {"one level down", L"\\sub"}};
  int row_number = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    CreateDirectoryW(target_.c_str(), nullptr);
    CreateDirectoryW((target_ + L"\\sub").c_str(), nullptr);
    WriteWholeFile(target_ + L"\\main.dll", "unpacked");
    testing_support::MarkFolderMade(target_, &windows_platform);
    const std::wstring junction = target_ + row.folder + L"\\junction";
    ASSERT_TRUE(CreateDirectoryW(junction.c_str(), nullptr));
    WriteWholeFile(junction + L"\\behind.txt", "behind the junction");
    const std::wstring junction_target = outside_ + L"\\junction_target" + std::to_wstring(++row_number);
    testing_support::JunctionStandIn::Show(junction_target);

    cleanup_and_release(&testing_support::CurrentRun());

    EXPECT_EQ(testing_support::JunctionStandIn::Current().removed, 1);
    EXPECT_FALSE(PathExists(target_));
    EXPECT_EQ(ReadWholeFile(junction_target + L"\\behind.txt"), "behind the junction") << "the walk went through";
  }
}

TEST(LongPathPrefix, DrivePathsAndSharesGetTheirLongFormAndOtherFormsStayAsTheyAre) {
  // Shares cannot be had under Wine: the walk's long form of one is shown here alone.
  struct Row {
    const wchar_t* path;
    const wchar_t* prefix;
    const wchar_t* rest;
  };
  static const Row kRows[] = {
      {L"C:\\run\\folder", L"\\\\?\\", L"C:\\run\\folder"},
      {L"\\\\server\\share\\run", L"\\\\?\\UNC\\", L"server\\share\\run"},
      {L"\\\\?\\C:\\run", L"", L"\\\\?\\C:\\run"},
      {L"\\\\.\\pipe\\name", L"", L"\\\\.\\pipe\\name"},
      {L"relative\\run", L"", L"relative\\run"},
      {L"", L"", L""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(Narrow(row.path));
    const wchar_t* rest = nullptr;
    EXPECT_STREQ(long_path_prefix(row.path, &rest), row.prefix);
    EXPECT_STREQ(rest, row.rest);
  }
}

}  // namespace
