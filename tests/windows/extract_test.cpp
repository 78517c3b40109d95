// in-process
// Extraction inside the test process: files and their bytes, the directory creation
// order and cache, write chunking, name and path limits, library mode, broken archives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "exit_status.h"
#include "death_test_output.h"
#include "fixture_paths.h"
#include "system_call_hook.h"
#include "launcher_state.h"
#include "process_runner.h"
#include "base/capacities.h"
#include "payload/extract.h"
#include "target/deletion/cleanup_gate.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/tree_delete.h"
#include "payload/extract.h"
#include "packer/le_bytes.h"
#include "payload/reader.h"
#include "test_payload.h"

namespace {

using onefile::Entry;
using testing_support::MakeTestPayload;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::ScratchDirectory;
using testing_support::SetTestPayload;
using testing_support::KindName;
using testing_support::TextEntry;

// Exit status of the launcher's abnormal termination (fast fail 7).
using testing_support::kAbnormalStatus;

// What the launcher code asked of the system while a test was recording.
struct CallLog {
  std::vector<std::wstring> created_directories;  // CreateDirectoryW arguments, in order
  std::vector<DWORD> write_sizes;                 // WriteFile lengths, in order
  int opened_files = 0;                           // CreateFileW calls
};

CallLog calls;
bool recording = false;
// A heap copy of exactly this text is refused while it is set.
const wchar_t* refused_copy = nullptr;

using CreateDirectoryWFunction = BOOL(WINAPI*)(LPCWSTR, LPSECURITY_ATTRIBUTES);
using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CreateFileWFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using WcsdupFunction = wchar_t*(__cdecl*)(const wchar_t*);

CreateDirectoryWFunction real_create_directory;
WriteFileFunction real_write_file;
CreateFileWFunction real_create_file;
WcsdupFunction real_wcsdup;

BOOL WINAPI CountingCreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  if (recording) calls.created_directories.push_back(path);
  return real_create_directory(path, attributes);
}

BOOL WINAPI CountingWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  if (recording) calls.write_sizes.push_back(size);
  return real_write_file(file, data, size, written, overlapped);
}

HANDLE WINAPI CountingCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                  DWORD disposition, DWORD flags, HANDLE model) {
  if (recording) ++calls.opened_files;
  return real_create_file(path, access, share, attributes, disposition, flags, model);
}

wchar_t* __cdecl RefusingWcsdup(const wchar_t* text) {
  if (refused_copy != nullptr && wcscmp(text, refused_copy) == 0) return nullptr;
  return real_wcsdup(text);
}

void InstallHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  real_create_directory = reinterpret_cast<CreateDirectoryWFunction>(
      testing_support::HookSystemCall("CreateDirectoryW", reinterpret_cast<void*>(&CountingCreateDirectoryW)));
  real_write_file = reinterpret_cast<WriteFileFunction>(
      testing_support::HookSystemCall("WriteFile", reinterpret_cast<void*>(&CountingWriteFile)));
  real_create_file = reinterpret_cast<CreateFileWFunction>(
      testing_support::HookSystemCall("CreateFileW", reinterpret_cast<void*>(&CountingCreateFileW)));
  real_wcsdup = reinterpret_cast<WcsdupFunction>(
      testing_support::HookSystemCall("_wcsdup", reinterpret_cast<void*>(&RefusingWcsdup)));
}

// Content that differs between entries of the same size (seed) and shows a shifted or
// repeated chunk.
std::string Pattern(std::size_t size, unsigned seed = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251 + seed * 17) % 256);
  return out;
}

// The directory cache of the current run's walk.
directory_cache& Cache() { return testing_support::CurrentRun().extraction.cache; }

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring ProfileFolder() {
  wchar_t path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, path), S_OK);
  return path;
}

// A name made of directory levels of 200 letters each and then a file name that
// brings the whole name to units code units.
std::string NameOfUnits(std::size_t units) {
  std::string name;
  while (units - name.size() > 250) name += std::string(200, 'd') + "\\";
  return name + std::string(units - name.size(), 'f');
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallHooks();
    ASSERT_NE(real_create_directory, nullptr);
    ASSERT_NE(real_write_file, nullptr);
    ASSERT_NE(real_create_file, nullptr);
    ASSERT_NE(real_wcsdup, nullptr);
    scratch_ = ScratchDirectory();
    UseTarget(scratch_ + L"\\target");
  }

  void TearDown() override {
    recording = false;
    refused_copy = nullptr;
  }

  // Starts over as a fresh process would: a fresh run (empty cache, no main entry), a
  // new target.
  void UseTarget(const std::wstring& target) {
    ASSERT_LT(target.size(), static_cast<std::size_t>(WIDE_PATH_CAPACITY));
    testing_support::FreshRun();
    target_ = target;
  }

  // A walk that must succeed.
  void Extract(const std::vector<Entry>& entries, bool library_mode = false) {
    EXPECT_EQ(KindName(ExtractPayload(MakeTestPayload(entries), library_mode).kind), KindName(RUN_STATUS_OK));
  }

  // A walk's outcome.
  run_status_kind ExtractKind(const std::vector<Entry>& entries, bool library_mode = false) {
    return ExtractPayload(MakeTestPayload(entries), library_mode).kind;
  }

  // The run sequence's part: open, walk the entries, close. Only the walk is recorded.
  run_status ExtractPayload(const std::string& payload, bool library_mode) {
    launcher_run& run = testing_support::CurrentRun();
    SetTestPayload(payload);
    run_status status = open_payload(&run.reader);
    if (!run_status_ok(status)) return status;
    start_extraction(&run.extraction, &run.reader, target_.c_str(), &run.made, run.main_entry_path);
    calls = CallLog();
    recording = true;
    if (library_mode) {
      status = read_main_entry_path(&run.extraction);
    } else {
      status = extract_payload(&run.extraction);
    }
    recording = false;
    close_payload(&run.reader);
    return status;
  }

  std::wstring MainEntryPath() const { return testing_support::CurrentRun().main_entry_path; }

  // Directory calls as paths relative to the target ("" for the target itself).
  std::vector<std::wstring> RelativeDirectoryCalls() const {
    std::vector<std::wstring> out;
    // The target itself comes first where CreateDirectoryW makes it; under Wine on Linux
    // it is made from the Unix side (mode 0700), without the call.
    bool first = true;
    for (const std::wstring& path : calls.created_directories) {
      if (first && path == target_) {
        first = false;
        continue;
      }
      first = false;
      out.push_back(path.compare(0, target_.size(), target_) == 0 ? path.substr(target_.size()) : L"?" + path);
    }
    return out;
  }

  std::wstring scratch_;
  std::wstring target_;
};

TEST_F(ExtractTest, EveryEntryLandsWithItsBytesAtItsDepth) {
  const std::vector<Entry> entries = {
      TextEntry("main.dll", "the main entry"),
      TextEntry("a\\b\\two-levels.bin", Pattern(70000, 1)),
      TextEntry("a\\b\\c\\three-levels.bin", Pattern(40000, 2)),
      TextEntry("a\\beside.txt", "one level"),
      TextEntry("x\\y\\z\\w\\empty.bin", ""),
      TextEntry("x\\y\\z\\w\\last.bin", Pattern(1, 3)),
  };
  Extract(entries);
  EXPECT_EQ(MainEntryPath(), target_ + L"\\main.dll");
  // The profile folder leads the cache, the target directory follows it.
  ASSERT_GE(Cache().count, 2);
  EXPECT_EQ(std::wstring(Cache().directories[0]), ProfileFolder());
  EXPECT_EQ(std::wstring(Cache().directories[1]), target_);
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    std::wstring path = target_ + L"\\" + Wide(entry.name);
    ASSERT_TRUE(PathExists(path));
    EXPECT_TRUE(ReadWholeFile(path) == entry.bytes) << "content differs";
  }
  EXPECT_EQ(testing_support::ListDirectory(target_), L"a,main.dll,x");
}

TEST_F(ExtractTest, DirectoriesAreCreatedOutermostFirstAndThenCached) {
  // The target itself is made before the first entry's parent step and cached, so no
  // entry of the target asks for it again ("" never shows).
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::wstring> expected;
  };
  static const Case kCases[] = {
      {"flat entries cost nothing after the target", {"main.dll", "second.dll", "data.txt"}, {}},
      // The inner level fails while its parent is missing, then comes again.
      {"main entry two missing levels down", {"a\\b\\main.dll"}, {L"\\a\\b", L"\\a", L"\\a\\b"}},
      {"two missing levels, then a sibling in the inner one",
       {"main.dll", "a\\b\\one.txt", "a\\b\\two.txt"},
       {L"\\a\\b", L"\\a", L"\\a\\b"}},
      {"outer level known from an earlier entry", {"main.dll", "a\\one.txt", "a\\b\\two.txt"}, {L"\\a", L"\\a\\b"}},
      {"three missing levels", {"main.dll", "p\\q\\r\\f.txt"},
       {L"\\p\\q\\r", L"\\p\\q", L"\\p", L"\\p\\q", L"\\p\\q\\r"}},
      // The cache compares exactly: "A" misses it, the case-blind file system answers
      // ERROR_ALREADY_EXISTS, and "A" is cached as well.
      {"letter case misses the cache once", {"main.dll", "a\\one.txt", "A\\two.txt", "A\\three.txt"},
       {L"\\a", L"\\A"}},
  };
  int row = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    UseTarget(scratch_ + L"\\row" + std::to_wstring(row++));
    std::vector<Entry> entries;
    for (const std::string& name : c.names) entries.push_back(TextEntry(name, name));
    Extract(entries);
    EXPECT_EQ(RelativeDirectoryCalls(), c.expected);
    for (const std::string& name : c.names) {
      EXPECT_EQ(ReadWholeFile(target_ + L"\\" + Wide(name)), name) << name;
    }
  }
}

TEST_F(ExtractTest, ContentIsWrittenInChunksOfAtMost32KiB) {
  struct Case {
    std::size_t size;
    std::vector<DWORD> writes;
  };
  static const Case kCases[] = {
      {0, {}},  // an empty file, and no WriteFile call at all
      {1, {1}},
      {32767, {32767}},
      {32768, {32768}},
      {32769, {32768, 1}},
      {65536, {32768, 32768}},
      {100000, {32768, 32768, 32768, 1696}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    UseTarget(scratch_ + L"\\size" + std::to_wstring(c.size));
    std::string content = Pattern(c.size, 5);
    // The main entry is the entry under test, so every write belongs to it.
    Extract({TextEntry("main.dll", content)});
    EXPECT_EQ(calls.write_sizes, c.writes);
    std::wstring path = target_ + L"\\main.dll";
    ASSERT_TRUE(PathExists(path));
    EXPECT_TRUE(ReadWholeFile(path) == content) << "content differs";
  }
}

TEST_F(ExtractTest, ARepeatedNameReplacesAndTruncatesTheEarlierFile) {
  Extract({
      TextEntry("main.dll", "main"),
      TextEntry("data\\shorter.bin", Pattern(70000, 1)),
      TextEntry("data\\shorter.bin", "short"),
      TextEntry("data\\emptied.bin", Pattern(40000, 2)),
      TextEntry("data\\emptied.bin", ""),
  });
  EXPECT_EQ(ReadWholeFile(target_ + L"\\data\\shorter.bin"), "short");
  EXPECT_TRUE(PathExists(target_ + L"\\data\\emptied.bin"));
  EXPECT_EQ(ReadWholeFile(target_ + L"\\data\\emptied.bin"), "");
}

TEST_F(ExtractTest, AFileWhereADirectoryIsNeededStopsWithTheOpenError) {
  // "data" exists as a file, so its CreateDirectoryW reports ERROR_ALREADY_EXISTS and
  // counts as made; only the open below it fails, naming the entry path.
  std::wstring entry = target_ + L"\\data\\inner.txt";
  run_status status = ExtractPayload(MakeTestPayload({TextEntry("main.dll", "main"), TextEntry("data", "a plain file"),
                                                      TextEntry("data\\inner.txt", "never written")}),
                                     /* library_mode */ false);
  EXPECT_EQ(KindName(status.kind), KindName(RUN_STATUS_OPEN_FAILED));
  ASSERT_NE(status.path, nullptr);
  EXPECT_EQ(std::wstring(status.path), entry);
  // The walk cleans nothing up (that is the run's failure path): what was written stays.
  EXPECT_EQ(ReadWholeFile(target_ + L"\\data"), "a plain file");
}

TEST_F(ExtractTest, ANameFillsTheNameBufferAt1023Units) {
  std::string name = NameOfUnits(1023);
  ASSERT_EQ(name.size(), 1023u);
  Extract({TextEntry(name, "long name content")});
  std::wstring path = target_ + L"\\" + Wide(name);
  EXPECT_EQ(MainEntryPath(), path);
  EXPECT_EQ(ReadWholeFile(path), "long name content");
}

TEST_F(ExtractTest, ANameOf1024UnitsStopsTheWalkBeforeAnythingIsMade) {
  // Too long for the name buffer: refused as damage, like every name the rule refuses.
  std::string name = NameOfUnits(1024);
  ASSERT_EQ(name.size(), 1024u);
  EXPECT_EQ(KindName(ExtractKind({TextEntry(name, "never written")})), KindName(RUN_STATUS_DAMAGED));
  EXPECT_FALSE(PathExists(target_));
}

TEST_F(ExtractTest, AnEntryPathFillsItsBufferAt4095Units) {
  // Library mode composes the path and touches no disk, so the target can be a text
  // of any length.
  std::wstring target = L"C:\\" + std::wstring(4095 - 3 - 1 - 5, L'p');
  UseTarget(target);
  Extract({TextEntry("m.dll", "")}, /* library_mode */ true);
  EXPECT_EQ(MainEntryPath().size(), 4095u);
  EXPECT_EQ(MainEntryPath(), target + L"\\m.dll");
}

TEST_F(ExtractTest, AnEntryPathOf4096UnitsStopsTheWalkBeforeAnythingIsMade) {
  std::string name = "m.dll";
  std::wstring target = scratch_ + L"\\" + std::wstring(4096 - 1 - name.size() - scratch_.size() - 1, L'p');
  UseTarget(target);
  ASSERT_EQ(target.size() + 1 + name.size(), 4096u);
  for (bool library_mode : {false, true}) {
    SCOPED_TRACE(library_mode ? "library mode" : "parent mode");
    EXPECT_EQ(KindName(ExtractKind({TextEntry(name, "never written")}, library_mode)),
              KindName(RUN_STATUS_PATH_TOO_LONG));
    EXPECT_EQ(testing_support::ListDirectory(scratch_), L"");
  }
  // The run's failure path ends such a run abnormally, without a message.
  EXPECT_EXIT(testing_support::ExtractOrEnd(target_, {TextEntry(name, "never written")}),
              ::testing::ExitedWithCode(kAbnormalStatus), "^$");
}

TEST_F(ExtractTest, LibraryModeReadsOnlyTheFirstNameAndTouchesNothing) {
  // The archive ends right after the first name: reading its size, or anything further,
  // would fail as an archive cut short.
  std::string archive = onefile::BuildArchive({TextEntry("main.dll", "content"), TextEntry("sub\\x.txt", "x")});
  archive.resize(2 * (std::string("main.dll").size() + 1));
  EXPECT_TRUE(run_status_ok(
      ExtractPayload(onefile::WrapFrame(testing_support::CompressForTest(archive)), /* library_mode */ true)));
  EXPECT_EQ(MainEntryPath(), target_ + L"\\main.dll");
  EXPECT_TRUE(calls.created_directories.empty());
  EXPECT_EQ(calls.opened_files, 0);
  EXPECT_TRUE(calls.write_sizes.empty());
  EXPECT_EQ(Cache().count, 0);
  EXPECT_FALSE(PathExists(target_));
}

TEST_F(ExtractTest, AnArchiveWithoutEntriesStopsInBothModes) {
  // Success would send parent mode on to start a child, and library mode to start a
  // further instance; neither may happen, and nothing is made.
  for (bool library_mode : {false, true}) {
    SCOPED_TRACE(library_mode ? "library mode" : "parent mode");
    UseTarget(target_);
    EXPECT_EQ(KindName(ExtractKind({}, library_mode)), KindName(RUN_STATUS_NO_FILES));
    EXPECT_EQ(testing_support::ListDirectory(scratch_), L"");
  }
}

TEST_F(ExtractTest, AnArchiveCutAnywhereInAnIntactFrameIsCutShort) {
  const std::vector<Entry> entries = {TextEntry("main.dll", "0123456789"), TextEntry("sub\\data.bin", Pattern(5000))};
  const std::string archive = onefile::BuildArchive(entries);
  const std::size_t main_name = 2 * 9;             // "main.dll" and its terminator
  const std::size_t second = main_name + 8 + 10;   // where the second entry begins
  struct Case {
    const char* label;
    std::size_t keep;  // decoded bytes left in the archive
  };
  const Case cases[] = {
      {"inside the first name's units", 6},
      {"half a name unit", 7},
      {"after the first name, no size", main_name},
      {"inside a size field", main_name + 3},
      {"inside the content", main_name + 8 + 4},
      {"inside the second name", second + 5},
      {"inside a large content", second + 2 * 13 + 8 + 3000},
      {"end marker missing", archive.size() - 2},
      {"half an end marker", archive.size() - 1},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UseTarget(scratch_ + L"\\cut" + std::to_wstring(row++));
    std::string payload = onefile::WrapFrame(testing_support::CompressForTest(archive.substr(0, c.keep)));
    // Not damage: the frame itself is whole and checked; its archive asks for more.
    EXPECT_EQ(KindName(ExtractPayload(payload, /* library_mode */ false).kind), KindName(RUN_STATUS_CUT_SHORT));
  }
}

// An archive of names given as UTF-16 units, so that names no UTF-8 text can spell
// (a lone surrogate) are possible; each entry's content is its position.
std::string ArchiveOfUnits(const std::vector<std::u16string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (char16_t unit : names[i]) onefile::AppendLe(out, unit, 2);
    out.append(2, '\0');
    std::string content = std::to_string(i);
    onefile::AppendLe(out, content.size(), ENTRY_SIZE_BYTES);
    out += content;
  }
  out.append(2, '\0');
  return out;
}

TEST_F(ExtractTest, ANameTheRuleRefusesEndsAsDamageAndNothingIsMadeForIt) {
  // The target two levels down in the scratch folder: a name that climbs one or two
  // levels out lands where the test looks.
  struct Case {
    const char* label;
    std::u16string name;
    bool also_first;  // also tried as the main entry, in both modes
  };
  const Case cases[] = {
      {"one level up", u"..\\escaped.txt", true},
      {"two levels up behind a level", u"sub\\..\\..\\..\\escaped.txt", false},
      {"up by slash", u"../escaped.txt", false},
      {"three dots", u"...\\escaped.txt", false},
      {"a dot level", u"sub\\.\\x.txt", false},
      {"an empty level", u"sub\\\\x.txt", false},
      {"a trailing separator", u"sub\\", false},
      {"the root", u"\\escaped.txt", false},
      {"a drive", u"C:escaped.txt", true},
      {"a stream", u"main.dll:stream", false},
      {"a device", u"NUL", true},
      {"a device with spaces and an extension", u"lib\\Com9  .tar.gz", false},
      {"a trailing dot", u"sub.\\x.txt", false},
      {"a trailing space", u"x.txt ", false},
      {"a forbidden character", u"a|b.txt", false},
      {"a control character", u"a\x01" u"b.txt", false},
      {"a lone high surrogate", u"a\xD800.txt", false},
      {"a lone low surrogate", u"\xDC00" u"a.txt", false},
      {"1024 units", std::u16string(1024, u'n'), false},
  };
  auto expect_damage = [&](const std::vector<std::u16string>& names, bool library_mode) {
    UseTarget(target_);
    std::string payload = onefile::WrapFrame(testing_support::CompressForTest(ArchiveOfUnits(names)));
    EXPECT_EQ(KindName(ExtractPayload(payload, library_mode).kind), KindName(RUN_STATUS_DAMAGED));
    // Nothing is made for the refused name: the main entry written before it is all the
    // target directory holds, and nothing lies beside it.
    bool main_first = names[0] == u"main.dll";
    EXPECT_EQ(testing_support::ListDirectory(target_), main_first ? L"main.dll" : L"");
    EXPECT_EQ(PathExists(target_), main_first);
    EXPECT_EQ(testing_support::ListDirectory(scratch_), L"d");
    delete_directory_tree(target_.c_str(), DELETION_RETRIES);
    EXPECT_EQ(testing_support::ListDirectory(scratch_ + L"\\d"), L"");
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CreateDirectoryW((scratch_ + L"\\d").c_str(), nullptr);
    UseTarget(scratch_ + L"\\d\\row" + std::to_wstring(row++));
    expect_damage({u"main.dll", c.name}, /* library_mode */ false);
    if (!c.also_first) continue;
    for (bool library_mode : {false, true}) {
      SCOPED_TRACE(library_mode ? "as the main entry, library mode" : "as the main entry, parent mode");
      expect_damage({c.name, u"second.txt"}, library_mode);
    }
  }
}

TEST_F(ExtractTest, NamesThatOnlyLookLikeRefusedOnesAreUnpacked) {
  // Devices are whole stems only, dots and spaces only count at a level's end, and any
  // Unicode text is a name.
  const std::vector<std::u16string> fine = {
      u"main.dll", u"COM10", u"CONSOLE.txt", u"nul_x", u"LPT0", u".hidden", u"..x\\a.b",
      u"x\\a b\\ c", u"d\xE9j\xE0\\\xD83D\xDE00.txt"};
  EXPECT_TRUE(run_status_ok(ExtractPayload(onefile::WrapFrame(testing_support::CompressForTest(ArchiveOfUnits(fine))), false)));
  for (std::size_t i = 0; i < fine.size(); ++i) {
    std::wstring path = target_ + L"\\" + std::wstring(fine[i].begin(), fine[i].end());
    EXPECT_EQ(ReadWholeFile(path), std::to_string(i)) << testing_support::Narrow(path);
  }
}

class DirectoryCacheTest : public ExtractTest {
 protected:
  // Calls of CreateDirectoryW that one call of operation makes.
  template <typename Operation>
  std::size_t CountCreations(Operation operation) {
    calls = CallLog();
    recording = true;
    operation();
    recording = false;
    return calls.created_directories.size();
  }
};

TEST_F(DirectoryCacheTest, ProfileFolderAndBareDrivesNeverReachTheSystem) {
  const std::wstring home = ProfileFolder();
  std::wstring upper_home = home;
  std::transform(upper_home.begin(), upper_home.end(), upper_home.begin(), ::towupper);
  ASSERT_NE(upper_home, home) << "the profile folder needs a lower-case letter for this test";
  struct Case {
    const char* label;
    std::wstring path;
    std::size_t creations;
  };
  const Case cases[] = {
      {"file in the profile folder", home + L"\\file.txt", 0},
      {"file on a bare drive", L"C:\\file.txt", 0},
      {"a drive that does not exist is still a bare drive", L"Q:\\file.txt", 0},
      {"no parent part", L"file.txt", 0},
      {"the first unit is never cut at", L"\\file.txt", 0},
      // The cache compares exactly, so this one reaches the system (and succeeds there).
      {"profile folder in other letter case", upper_home + L"\\file.txt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::FreshRun();  // each row starts with an unseeded cache
    bool made = false;
    EXPECT_EQ(CountCreations([&] { made = create_parent_directories(&Cache(), c.path.c_str()); }), c.creations);
    EXPECT_TRUE(made);
  }
}

TEST_F(DirectoryCacheTest, AFullCacheStillCreatesButRemembersNoMore) {
  const std::wstring root = scratch_ + L"\\many";
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  auto name = [&](int i) { return root + L"\\d" + std::to_wstring(i); };
  // The profile folder is the first of the 1024.
  for (int i = 0; i < 1023; ++i) {
    std::wstring directory = name(i);
    ASSERT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 1u) << i;
  }

  const std::wstring over = root + L"\\over";
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), over.c_str())); }), 1u);
  EXPECT_TRUE(PathExists(over));
  // Every later entry in it asks again and succeeds through ERROR_ALREADY_EXISTS.
  for (const wchar_t* file : {L"\\one.txt", L"\\two.txt"}) {
    bool made = false;
    EXPECT_EQ(CountCreations([&] { made = create_parent_directories(&Cache(), (over + file).c_str()); }), 1u);
    EXPECT_TRUE(made);
  }
  // The ones remembered before stay free, the first and the last alike.
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), name(0).c_str())); }), 0u);
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), name(1022).c_str())); }), 0u);
}

TEST_F(DirectoryCacheTest, AFailedCreationIsNotRemembered) {
  const std::wstring inner = scratch_ + L"\\missing\\inner";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    EXPECT_EQ(CountCreations([&] { EXPECT_FALSE(create_directory_cached(&Cache(), inner.c_str())); }), 1u);
  }
}

TEST_F(DirectoryCacheTest, AHeapCopyThatCannotBeMadeLeavesTheDirectoryUnremembered) {
  const std::wstring directory = scratch_ + L"\\plain";
  refused_copy = directory.c_str();
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 1u);
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 1u);
  refused_copy = nullptr;
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 1u);
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 0u);
}

TEST_F(DirectoryCacheTest, TheProfileFolderStaysFirstWhenItsCopyFails) {
  // Without the profile folder's copy nothing else may take its place at the front;
  // the next call tries the profile folder again.
  const std::wstring home = ProfileFolder();
  const std::wstring directory = scratch_ + L"\\plain";
  refused_copy = home.c_str();
  EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str()));
  // Nothing was remembered in its stead: the directory is asked for again.
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 1u);
  refused_copy = nullptr;
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 1u);
  // Now both are known: neither the profile folder nor the directory reaches the system.
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_parent_directories(&Cache(), (home + L"\\file.txt").c_str())); }), 0u);
  EXPECT_EQ(CountCreations([&] { EXPECT_TRUE(create_directory_cached(&Cache(), directory.c_str())); }), 0u);
}

}  // namespace
