// The fault campaign: launchers around damaged payloads each end in a documented way,
// within a time bound, writing nothing outside their one target directory; and many
// instances of one launcher started at once keep apart.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/image_descriptor.h"
#include "exit_status.h"
#include "fixture_paths.h"
#include "process_runner.h"

namespace {

using testing_support::LauncherPath;
using testing_support::LauncherRunOptions;
using testing_support::ListDirectory;
using testing_support::Narrow;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDirectory;

// A damaged payload must end long before this; a hang shows as timed_out.
constexpr DWORD kRunBoundMs = 30000;

RunResult RunFaulty(const std::wstring& name, const std::wstring& temp, const std::wstring& arguments,
                    const std::wstring& current_directory = L"") {
  testing_support::LauncherRun run = testing_support::WithArguments(arguments);
  run.current_directory = current_directory;
  run.timeout_ms = kRunBoundMs;
  return testing_support::RunLauncher(LauncherPath(name), temp, run);
}

// The documented endings. A row allows one or more: where a change lands in bytes that a
// decoder cannot check, what follows depends on the bytes and any documented end is right.
enum Ending : unsigned {
  kRuns = 1,          // the probe runs, exit 7, the target directory is deleted
  kDecodeError = 2,   // "Error, couldn't decode attached data.", exit 2
  kNoFiles = 4,       // "Error, attached data holds no files.", exit 2
  kAbnormal = 8,      // a bound overflows: 0xC0000409 and no message
  kOpenFailure = 16,  // "Error, failed to open '...' for writing.", exit 2
  kAnyEnd = kRuns | kDecodeError | kNoFiles | kAbnormal | kOpenFailure,
};

// Which ending a run took; 0 for none of them (a crash, a hang, a wrong message).
unsigned EndingOf(const RunResult& result) {
  if (result.timed_out) return 0;
  if (result.exit_code == 7 && result.out.empty() && result.err.empty()) return kRuns;
  if (result.exit_code == testing_support::kAbnormalStatus && result.out.empty() && result.err.empty()) return kAbnormal;
  if (result.exit_code != 2) return 0;
  if (result.out == "Error, couldn't decode attached data.\n" && result.err.empty()) return kDecodeError;
  if (result.out == "Error, attached data holds no files.\n" && result.err.empty()) return kNoFiles;
  const std::string open_head = "Error, failed to open '", open_tail = "' for writing.\n";
  if (result.out.empty() && result.err.size() > open_head.size() + open_tail.size() &&
      result.err.compare(0, open_head.size(), open_head) == 0 &&
      result.err.compare(result.err.size() - open_tail.size(), open_tail.size(), open_tail) == 0) {
    return kOpenFailure;
  }
  return 0;
}

// Checks that temp holds nothing but, after a fatal error, the one target directory.
void ExpectOnlyTargetDirectory(const std::wstring& temp, unsigned ending) {
  std::wstring listing = ListDirectory(temp);
  if (ending == kRuns) {
    EXPECT_EQ(listing, L"") << "a run deletes its target directory";
    return;
  }
  if (listing.empty()) return;
  EXPECT_EQ(listing.rfind(L"onefile_", 0), 0u) << Narrow(listing);
  EXPECT_EQ(listing.find(L','), std::wstring::npos) << "more than one entry: " << Narrow(listing);
}

struct FaultCase {
  const wchar_t* launcher;
  unsigned allowed;
};

// Each launcher holds the probe (compressed blocks) and 600000 bytes that do not compress
// (raw blocks, which hold bytes verbatim), see launchers_faults.cmake.
static const FaultCase kFaults[] = {
    {L"fault_intact", kRuns},
    // Header bytes: the reader stops before decoding.
    {L"bad_header_0", 0},
    {L"bad_header_2", 0},
    // Frame header: wrong magic, a reserved descriptor bit, a window over the limit.
    {L"damaged_frame", kDecodeError},
    {L"fault_frame_descriptor", kDecodeError},
    {L"fault_window_too_large", kDecodeError},
    // A smaller window than declared is still a valid frame that this content fits.
    {L"fault_window_smaller", kRuns},
    // First block header: the block type changes (compressed bytes then count as raw
    // content, whatever name that makes) or its size no longer matches.
    {L"fault_first_block_header", kAnyEnd & ~kRuns},
    {L"fault_first_block_size", kDecodeError},
    // A compressed block's data: the decoder has no checksum to notice a changed literal,
    // so the probe may run with a changed byte; any documented end, never a hang.
    {L"fault_compressed_data", kAnyEnd},
    // Raw block data, in the middle and in the last block: a changed byte of blob.bin.
    // The frame's content checksum no longer matches, so nothing runs.
    {L"fault_raw_data", kDecodeError},
    {L"fault_last_block_data", kDecodeError},
    // The same in a frame without the checksum (the packer always writes one): the
    // decoder cannot tell, and the run is otherwise normal.
    {L"fault_raw_data_unchecked", kRuns},
    {L"fault_last_block_data_unchecked", kRuns},
    // The last block no longer says it is the last: the trailer is taken for a block.
    {L"fault_last_block_header", kDecodeError},
    // The trailer is never read.
    {L"fault_trailer_zero", kRuns},
    {L"fault_trailer_length", kRuns},
    // No end marker, a name that never ends, sizes beyond what follows: the frame runs
    // out while bytes are still needed.
    {L"no_end_marker", kDecodeError},
    {L"fault_endless_name", kDecodeError},
    {L"fault_size_too_large", kDecodeError},
    {L"fault_size_huge", kDecodeError},
    // A name of 1024 units does not fit the entry name buffer with its terminator: it is
    // refused as damage.
    {L"fault_name_1024", kDecodeError},
};

TEST(Faults, EachDamagedPayloadEndsAsDocumentedAndWritesOnlyItsTargetDirectory) {
  for (const FaultCase& fault : kFaults) {
    SCOPED_TRACE(Narrow(fault.launcher));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunFaulty(fault.launcher, temp, L"exit 7");
    unsigned ending = EndingOf(result);
    if (fault.allowed == 0) {
      // The header rows: their own message, and not even a target directory.
      EXPECT_EQ(result.out, "Error, couldn't find attached data header.\n");
      EXPECT_EQ(result.exit_code, 2u);
      EXPECT_EQ(ListDirectory(temp), L"");
      continue;
    }
    EXPECT_NE(ending & fault.allowed, 0u) << "exit 0x" << std::hex << result.exit_code << " timed out "
                                           << result.timed_out << " out '" << result.out << "' err '"
                                           << result.err << "'";
    ExpectOnlyTargetDirectory(temp, ending);
  }
}

TEST(Faults, AFrameCutAtAnyLengthEndsWithoutAHang) {
  // The trailer stays behind the cut frame, so the decoder reads on into it.
  struct CutCase {
    const wchar_t* launcher;
    unsigned allowed;
  };
  static const CutCase kCuts[] = {
      // Inside the frame header: no valid frame (six bytes are the whole header).
      {L"fault_cut_0", kDecodeError},
      {L"fault_cut_1", kDecodeError},
      {L"fault_cut_3", kDecodeError},
      {L"fault_cut_4", kDecodeError},
      {L"fault_cut_5", kDecodeError},
      // The header whole, the trailer read as a block: what that block yields depends
      // on the trailer's length bytes.
      {L"fault_cut_6", kDecodeError | kNoFiles},
      // Inside the first block's header and data, and further on.
      {L"fault_cut_8", kDecodeError},
      {L"fault_cut_9", kDecodeError},
      {L"fault_cut_11", kDecodeError},
      {L"fault_cut_12", kDecodeError},
      {L"fault_cut_200", kDecodeError},
      {L"fault_cut_60000", kDecodeError},
      {L"fault_cut_m131075", kDecodeError},
      {L"fault_cut_m200", kDecodeError},
      {L"fault_cut_m4", kDecodeError},
      {L"fault_cut_m3", kDecodeError},
      {L"fault_cut_m2", kDecodeError},
      // The cut takes the content checksum's last byte (one cut) or all of it and five
      // bytes of the last raw block (nine cut); the decoder takes trailer bytes in their
      // place, the checksum no longer matches and the frame ends past the trailer's start.
      {L"fault_cut_m1", kDecodeError},
      {L"fault_cut_m9", kDecodeError},
      // Without a checksum the last raw block takes its missing bytes from the trailer:
      // the zero byte ends the end marker again (one byte cut), or the length's zero high
      // bytes do (nine cut); the decoded archive is whole, but the frame now ends inside
      // the trailer, where the parent's end check finds it.
      {L"fault_cut_unchecked_m1", kDecodeError},
      {L"fault_cut_unchecked_m9", kDecodeError},
  };
  for (const CutCase& cut : kCuts) {
    SCOPED_TRACE(Narrow(cut.launcher));
    std::wstring temp = ScratchDirectory();
    RunResult result = RunFaulty(cut.launcher, temp, L"exit 7");
    unsigned ending = EndingOf(result);
    EXPECT_NE(ending & cut.allowed, 0u) << "exit 0x" << std::hex << result.exit_code << " out '" << result.out
                                         << "' err '" << result.err << "'";
    ExpectOnlyTargetDirectory(temp, ending);
  }
}

// A copy of a launcher with one byte of its payload's frame changed, and where that byte is.
struct ChangedByte {
  std::size_t frame_offset;
  std::string image;
};

// Every copy of the launcher name whose frame byte at one of offsets is inverted.
std::vector<ChangedByte> InvertedFrameBytes(const std::wstring& name, const std::vector<std::size_t>& offsets) {
  std::vector<ChangedByte> out;
  for (std::size_t offset : offsets) {
    out.push_back({offset, testing_support::LauncherWithFrameByteInverted(name, offset)});
  }
  return out;
}

using testing_support::FrameLength;

// Runs every changed launcher (a few at once, each in a scratch folder of its own) and
// checks the ending: the decode error and exit code 2, with nothing else on either
// stream (a started child would have run the application, whose code the parent passes
// on, or printed a message of its own), and no folder left in the temporary folder.
// runs_intact_at is a frame offset whose change leaves the content intact: that one runs.
void ExpectEachChangeRefused(const std::vector<ChangedByte>& changes, std::size_t runs_intact_at = SIZE_MAX) {
  constexpr std::size_t kAtOnce = 4;
  const std::wstring scratch = ScratchDirectory();
  std::vector<RunResult> results(changes.size());
  std::vector<std::wstring> listings(changes.size());
  std::vector<std::thread> workers;
  for (std::size_t worker = 0; worker < kAtOnce; ++worker) {
    workers.emplace_back([&, worker] {
      for (std::size_t i = worker; i < changes.size(); i += kAtOnce) {
        std::wstring folder = scratch + L"\\" + std::to_wstring(i);
        std::wstring temp = folder + L"\\temp";
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW(temp.c_str(), nullptr);
        std::wstring exe = folder + L"\\changed.exe";
        testing_support::WriteWholeFile(exe, changes[i].image);
        testing_support::LauncherRun run = testing_support::WithArguments(L"exit 7");
        run.timeout_ms = kRunBoundMs;
        results[i] = testing_support::RunLauncher(exe, temp, run);
        listings[i] = ListDirectory(temp);
        testing_support::RemoveTree(folder);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE("frame byte " + std::to_string(changes[i].frame_offset) + " inverted");
    const RunResult& result = results[i];
    EXPECT_FALSE(result.timed_out);
    if (changes[i].frame_offset == runs_intact_at) {
      EXPECT_EQ(result.exit_code, 7u) << result.out << result.err;
    } else {
      EXPECT_EQ(result.exit_code, 2u) << "0x" << std::hex << result.exit_code;
      EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(listings[i], L"") << "a folder outlived the run: " << Narrow(listings[i]);
  }
}

// The frame's sixth byte declares the window (frame magic 4 bytes, frame header
// descriptor 1 byte). Inverted it declares 30 MiB instead of 128 MiB, which still holds
// a small application: the content, checked by its checksum, is the packed one, so the
// run is correct.
constexpr std::size_t kWindowDescriptorOffset = 5;

TEST(Faults, EveryByteOfASmallFrameChangedEndsWithTheDecodeErrorAndLeavesNothing) {
  // tiny_app.dll, a few hundred bytes of frame: every byte in turn, the frame header,
  // the block headers and the content checksum included.
  std::size_t length = FrameLength(L"fault_tiny");
  ASSERT_GT(length, 100u);
  ASSERT_LT(length, 2000u) << "too long to change every byte";
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset < length; ++offset) offsets.push_back(offset);
  ExpectEachChangeRefused(InvertedFrameBytes(L"fault_tiny", offsets), kWindowDescriptorOffset);

  // The unchanged launcher runs the application, so the refusals above are the changes'.
  std::wstring temp = ScratchDirectory();
  RunResult intact = RunFaulty(L"fault_tiny", temp, L"exit 7");
  EXPECT_EQ(intact.exit_code, 7u) << intact.out << intact.err;
  EXPECT_EQ(ListDirectory(temp), L"");
}

TEST(Faults, ADenseSampleOfALargeFrameChangedEndsWithTheDecodeErrorAndLeavesNothing) {
  // The probe (compressed blocks) and 600000 bytes that do not compress (raw blocks):
  // 96 bytes spread over the frame, and its last eight (the end of the last block and
  // the content checksum).
  std::size_t length = FrameLength(L"fault_intact");
  ASSERT_GT(length, 600000u);
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < 96; ++k) offsets.push_back(kWindowDescriptorOffset + 1 + k * (length - 16) / 96);
  for (std::size_t back = 8; back > 0; --back) offsets.push_back(length - back);
  ExpectEachChangeRefused(InvertedFrameBytes(L"fault_intact", offsets));
}

// Every path below folder, relative to it, folders and files alike, sorted.
std::vector<std::wstring> TreeBelow(const std::wstring& folder, const std::wstring& prefix = L"") {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    out.push_back(prefix + name);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      std::vector<std::wstring> below = TreeBelow(folder + L"\\" + name, prefix + name + L"\\");
      out.insert(out.end(), below.begin(), below.end());
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Faults, ForgedNamesAndFramesEndWithTheDecodeErrorAndLeaveNothingInsideOrOutside) {
  // The temporary folder three levels down in a scratch folder of its own, so a name
  // that climbs out of the target directory would land where the test can see it.
  struct ForgedCase {
    const wchar_t* launcher;
    bool cached;  // cached mode leaves its spec folder, "cache", empty
  };
  static const ForgedCase kForged[] = {
      // Names that climb out: ".." levels, also behind a level, written with "/", as the
      // main entry; "..." and a trailing dot, which Win32 paths may shorten.
      {L"name_up", false},
      {L"name_up_three", false},
      {L"name_up_from_inside", false},
      {L"name_up_by_slash", false},
      {L"name_main_up", false},
      {L"name_three_dots", false},
      {L"name_trailing_dot", false},
      {L"name_up_cached", true},
      // Names that mean something else than a file of that name: a stream, a device
      // (also with an extension, and as a level), a drive, the root.
      {L"name_stream", false},
      {L"name_device", false},
      {L"name_device_extension", false},
      {L"name_device_level", false},
      {L"name_drive", false},
      {L"name_absolute", false},
      // Names that differ from machine to machine or from what they look like.
      {L"name_dot_level", false},
      {L"name_empty_level", false},
      {L"name_trailing_space", false},
      {L"name_forbidden", false},
      {L"name_1100_units", false},
      // One frame, then only the trailer.
      {L"frame_after_skippable", false},
      {L"frame_damaged_after_skippable", false},
      {L"frame_split_empty_first", false},
      {L"frame_split_in_main_entry", false},
      {L"frame_bytes_after_end_marker", false},
  };
  for (const ForgedCase& forged : kForged) {
    SCOPED_TRACE(Narrow(forged.launcher));
    std::wstring scratch = ScratchDirectory();
    std::wstring temp = scratch + L"\\outer\\inner\\temp";
    ASSERT_TRUE(CreateDirectoryW((scratch + L"\\outer").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((scratch + L"\\outer\\inner").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    RunResult result = RunFaulty(forged.launcher, temp, L"exit 7");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 2u) << "0x" << std::hex << result.exit_code;
    EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
    EXPECT_EQ(result.err, "");
    std::vector<std::wstring> expected = {L"outer", L"outer\\inner", L"outer\\inner\\temp"};
    if (forged.cached) expected.push_back(L"outer\\inner\\temp\\cache");
    std::vector<std::wstring> tree = TreeBelow(scratch);
    std::wstring listing;
    for (const std::wstring& path : tree) listing += path + L" ";
    EXPECT_EQ(tree, expected) << Narrow(listing);
  }
}

TEST(Faults, ACachedBuildWhoseCheckTableNamesAMainEntryOutsideItsFolderLoadsNothing) {
  // The check table, not the payload, names the main entry that cached mode runs. Here
  // it names "..\pr.dll" (as long as "probe.dll"): beside the kept folders, where a
  // probe is planted; the payload itself is intact.
  std::wstring scratch = ScratchDirectory();
  std::wstring temp = scratch + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((temp + L"\\cache").c_str(), nullptr));
  std::string planted = testing_support::ReadWholeFile(testing_support::FixturePath(L"probe.dll"));
  testing_support::WriteWholeFile(temp + L"\\cache\\pr.dll", planted);
  std::string image = testing_support::ReadWholeFile(LauncherPath(L"cached_app"));
  const std::u16string from = u"probe.dll", to = u"..\\pr.dll";
  std::string from_bytes(reinterpret_cast<const char*>(from.data()), 2 * from.size());
  std::string to_bytes(reinterpret_cast<const char*>(to.data()), 2 * to.size());
  std::size_t at = image.find(from_bytes);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(image.find(from_bytes, at + 1), std::string::npos) << "the check table's name must be the only one";
  image.replace(at, from_bytes.size(), to_bytes);
  std::wstring forged = scratch + L"\\forged.exe";
  testing_support::WriteWholeFile(forged, image);
  RunResult result = testing_support::RunLauncher(forged, temp, testing_support::WithArguments(L"print-main exit 7"));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 2u) << result.out << result.err;
  EXPECT_EQ(result.out, "Error, couldn't decode attached data.\n");
  EXPECT_EQ(ListDirectory(temp + L"\\cache"), L"pr.dll") << "nothing unpacked";
}

TEST(Faults, ANameOf1023UnitsIsUnpackedRunsAndIsDeleted) {
  // Five levels of 200 letters and a file name: the longest name the buffer holds. The
  // shell cannot delete paths that long (Wine's then empties the current directory
  // instead), so the clean-up deletes them itself: the tree goes, and the current
  // directory, where a file stands as a witness, stays as it was.
  std::wstring scratch = ScratchDirectory();
  std::wstring temp = scratch + L"\\temp";
  std::wstring current = scratch + L"\\current";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(current.c_str(), nullptr));
  HANDLE witness = CreateFileW((current + L"\\witness.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(witness, INVALID_HANDLE_VALUE);
  CloseHandle(witness);
  RunResult result = RunFaulty(L"fault_name_1023", temp, L"exit 7", current);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 7u);
  EXPECT_EQ(ListDirectory(temp), L"") << "the deep tree outlived the run";
  EXPECT_EQ(ListDirectory(current), L"witness.txt");
}

// A launcher file's headers, read as Windows reads them: the image's size, and the file
// offset of the descriptor's section and of the section holding an address.
struct LauncherFile {
  std::string image;
  DWORD image_size = 0;
  std::vector<IMAGE_SECTION_HEADER> sections;

  explicit LauncherFile(const std::wstring& path) : image(testing_support::ReadWholeFile(path)) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 headers;
    std::memcpy(&dos, image.data(), sizeof dos);
    std::memcpy(&headers, image.data() + dos.e_lfanew, sizeof headers);
    image_size = headers.OptionalHeader.SizeOfImage;
    std::size_t table = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + headers.FileHeader.SizeOfOptionalHeader;
    sections.resize(headers.FileHeader.NumberOfSections);
    std::memcpy(sections.data(), image.data() + table, sections.size() * sizeof(IMAGE_SECTION_HEADER));
  }
  // The file offset of the descriptor's field at field_offset.
  std::size_t DescriptorField(std::size_t field_offset) const {
    for (const IMAGE_SECTION_HEADER& section : sections) {
      if (std::strncmp(reinterpret_cast<const char*>(section.Name), IMAGE_DESCRIPTOR_SECTION, IMAGE_SIZEOF_SHORT_NAME) == 0) {
        return section.PointerToRawData + field_offset;
      }
    }
    ADD_FAILURE() << "no descriptor section";
    return 0;
  }
  std::uint32_t Read32(std::size_t at) const {
    std::uint32_t value = 0;
    std::memcpy(&value, image.data() + at, sizeof value);
    return value;
  }
  void Write32(std::size_t at, std::uint32_t value) { std::memcpy(&image[at], &value, sizeof value); }
  // The file offset of the byte at rva.
  std::size_t FileOffset(std::uint32_t rva) const {
    for (const IMAGE_SECTION_HEADER& section : sections) {
      if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
    }
    ADD_FAILURE() << "no section holds " << rva;
    return 0;
  }
};

TEST(Faults, ADescriptorNamingPlacesOutsideItsImageEndsWithTheHeaderErrorAndUnpacksNothing) {
  // Each row changes one field of an intact launcher's descriptor (or the check table it
  // names) so that it leads past the image's end or off its alignment, as a damaged
  // copy might: reading there would crash, or read what is not the packer's.
  // The image's size (the first byte past its end, or a length that reaches past it), an
  // address far beyond it, the field's value plus one, a count or size far too large.
  enum Value { kPastTheEnd, kFarOut, kPlusOne, kHuge };
  struct Row {
    const char* label;
    const wchar_t* launcher;
    std::size_t field;    // offset in the descriptor
    bool in_check_table;  // the field is the check table's, at field in it
    Value value;
  };
  static const Row kRows[] = {
      {"payload past the end", L"basic_app", offsetof(image_descriptor, payload_rva), false, kFarOut},
      {"payload longer than the image", L"basic_app", offsetof(image_descriptor, payload_size), false, kPastTheEnd},
      {"company text outside", L"basic_app", offsetof(image_descriptor, company_rva), false, kFarOut},
      {"product text just past the end", L"basic_app", offsetof(image_descriptor, product_rva), false, kPastTheEnd},
      {"version text off its alignment", L"basic_app", offsetof(image_descriptor, version_rva), false, kPlusOne},
      {"target spec outside", L"cached_app", offsetof(image_descriptor, target_spec_rva), false, kFarOut},
      {"digest outside", L"cached_app", offsetof(image_descriptor, digest_rva), false, kFarOut},
      {"check table off its alignment", L"cached_app", offsetof(image_descriptor, check_table_rva), false, kPlusOne},
      {"check table of too many entries", L"cached_app", offsetof(image_check_table, count), true, kHuge},
      {"check table name outside", L"cached_app", sizeof(image_check_table) + offsetof(image_check_entry, name_rva),
       true, kFarOut},
      {"splash wider than the image", L"splash_app", offsetof(image_descriptor, splash_width), false, kHuge},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    LauncherFile file(LauncherPath(row.launcher));
    std::size_t at = file.DescriptorField(row.field);
    if (row.in_check_table) at = file.FileOffset(file.Read32(file.DescriptorField(offsetof(image_descriptor, check_table_rva)))) + row.field;
    std::uint32_t before = file.Read32(at);
    ASSERT_NE(before, 0u) << "the field must be in use";
    switch (row.value) {
      case kPastTheEnd: file.Write32(at, file.image_size); break;
      case kFarOut: file.Write32(at, 0xFFFFFF00u); break;
      case kPlusOne: file.Write32(at, before + 1); break;
      case kHuge: file.Write32(at, 0x40000000u); break;
    }
    std::wstring scratch = ScratchDirectory();
    std::wstring temp = scratch + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    std::wstring damaged = scratch + L"\\damaged.exe";
    testing_support::WriteWholeFile(damaged, file.image);
    testing_support::LauncherRun run = testing_support::WithArguments(L"exit 7");
    run.timeout_ms = kRunBoundMs;
    RunResult result = testing_support::RunLauncher(damaged, temp, run);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 2u) << "0x" << std::hex << result.exit_code << " " << result.out << result.err;
    EXPECT_EQ(result.out, "Error, couldn't find attached data header.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ListDirectory(temp), L"");
  }
}

TEST(Concurrency, ThirtyTwoInstancesStartedTogetherKeepApart) {
  constexpr int kInstances = 32;
  std::wstring temp = ScratchDirectory();
  std::vector<RunResult> results = testing_support::RunTogether(
      kInstances, [&](int i) { return RunFaulty(L"fault_intact", temp, L"print-main exit " + std::to_wstring(100 + i)); });
  std::vector<std::string> mains;
  for (int i = 0; i < kInstances; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(results[i].timed_out);
    EXPECT_EQ(results[i].exit_code, static_cast<DWORD>(100 + i));
    EXPECT_EQ(results[i].err, "");
    mains.push_back(results[i].out);
  }
  std::sort(mains.begin(), mains.end());
  EXPECT_EQ(std::unique(mains.begin(), mains.end()), mains.end()) << "two instances shared a target directory";
  EXPECT_EQ(ListDirectory(temp), L"");
}

}  // namespace
