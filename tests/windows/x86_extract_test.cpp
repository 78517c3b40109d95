// in-process
// Extraction of payloads packed with the x86 branch filter, inside the test process: each
// form and layout comes back byte for byte, and what this launcher does not know, or a
// damaged split image, ends before anything of it is kept.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "death_test_output.h"
#include "fixture_paths.h"
#include "launcher_state.h"
#include "process_runner.h"
#include "base/payload_format.h"
#include "base/x86_code.h"
#include "base/x86_unfilter.h"
#include "packer/le_bytes.h"
#include "packer/utf16.h"
#include "packer/x86_filter.h"
#include "payload/extract.h"
#include "payload/reader.h"
#include "test_payload.h"

namespace {

using testing_support::Literal;
using testing_support::PathExists;
using testing_support::ReadWholeFile;
using testing_support::RouteStdoutToStderr;

// One stored entry: its name, its bytes as stored and its size field.
struct Stored {
  std::string name;
  std::string bytes;
  std::uint64_t size_field;
};

// kind letter, then one frame of the entries' archive, then the trailer.
std::string Payload(char kind, const std::vector<Stored>& entries) {
  std::string archive;
  for (const Stored& entry : entries) {
    archive += onefile::Utf16LeZ(entry.name);
    onefile::AppendLe(archive, entry.size_field, ENTRY_SIZE_BYTES);
    archive += entry.bytes;
  }
  archive.append(2, '\0');
  std::string payload = onefile::WrapFrame(testing_support::CompressForTest(archive));
  payload[2] = kind;
  return payload;
}

std::uint64_t SizeField(std::uint64_t size, unsigned layout) {
  return size | (std::uint64_t{layout} << ENTRY_LAYOUT_SHIFT);
}

class X86ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = ReadWholeFile(testing_support::FixturePath(L"program.exe"));
    helper_ = ReadWholeFile(testing_support::FixturePath(L"program_helper.dll"));
    ASSERT_FALSE(program_.empty());
    ASSERT_FALSE(helper_.empty());
    scratch_ = testing_support::ScratchDirectory();
  }

  // Unpacks payload into a new folder of the scratch folder, as a parent would: a
  // failure ends the process through the run's failure path, which deletes the folder
  // the run made (parent mode registers that clean-up before it unpacks).
  std::wstring Extract(const std::string& payload, const std::wstring& folder) {
    testing_support::FreshRun().cleanup = RUN_CLEANUP_RUN_FOLDER;
    std::wstring target = scratch_ + L"\\" + folder;
    testing_support::SetTestPayload(payload);
    testing_support::OpenOrEnd();
    testing_support::ExtractOpenedOrEnd(target);
    close_payload(&testing_support::CurrentRun().reader);
    return target;
  }

  std::string program_, helper_;
  std::wstring scratch_;
};

TEST_F(X86ExtractTest, EveryFormAndLayoutComesBackByteForByte) {
  std::string first_form = program_, in_place = program_;
  onefile::FilterX86(first_form, /* first_form */ true);
  onefile::FilterX86(in_place);
  std::optional<std::string> split = onefile::SplitX86(helper_);
  ASSERT_TRUE(split);
  struct Case {
    const wchar_t* folder;
    std::string payload;
  };
  const Case cases[] = {
      {L"first-form", Payload(PAYLOAD_HEADER_2_X86, {{"program.exe", first_form, program_.size()},
                                                      {"data.txt", "plain", 5}})},
      {L"layouts", Payload(PAYLOAD_HEADER_2_X86_WIDE,
                           {{"program.exe", in_place, SizeField(program_.size(), X86_LAYOUT_IN_PLACE)},
                            {"sub\\program_helper.dll", *split, SizeField(helper_.size(), X86_LAYOUT_SPLIT)},
                            {"data.txt", "plain", 5}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing_support::Narrow(c.folder));
    std::wstring target = Extract(c.payload, c.folder);
    EXPECT_TRUE(ReadWholeFile(target + L"\\program.exe") == program_);
    EXPECT_EQ(ReadWholeFile(target + L"\\data.txt"), "plain");
    if (std::wstring(c.folder) == L"layouts") {
      EXPECT_TRUE(ReadWholeFile(target + L"\\sub\\program_helper.dll") == helper_);
    }
  }
}

TEST_F(X86ExtractTest, WhatThisLauncherCannotUndoEndsBeforeAnythingIsKept) {
  // A kind letter it does not know is refused with the header error before anything is
  // made; an unknown layout or a damaged split image, with the decode error, and the
  // folder this run made is gone.
  std::string split = onefile::SplitX86(helper_).value();
  std::string miscounted = split;
  std::size_t needed = 0;
  x86_code_ranges ranges{};
  ASSERT_EQ(x86_find_code_ranges(reinterpret_cast<const unsigned char*>(helper_.data()), X86_HEADER_LIMIT, helper_.size(),
                                 &needed, &ranges),
            X86_HEADER_FOUND);
  miscounted[needed] = static_cast<char>(miscounted[needed] + 1);  // one call target more than the code has
  const std::uint64_t split_size = SizeField(helper_.size(), X86_LAYOUT_SPLIT);
  struct Case {
    const char* what;
    std::string payload;
    const char* message;
  };
  const Case cases[] = {
      {"an unknown kind letter", Payload('V', {{"a.dll", helper_, helper_.size()}}),
       "Error, couldn't find attached data header.\n"},
      {"an unknown layout", Payload(PAYLOAD_HEADER_2_X86_WIDE, {{"a.txt", "x", 1}, {"b.dll", helper_, SizeField(helper_.size(), 2)}}),
       "Error, couldn't decode attached data.\n"},
      {"a split image miscounted", Payload(PAYLOAD_HEADER_2_X86_WIDE, {{"a.txt", "x", 1}, {"b.dll", miscounted, split_size}}),
       "Error, couldn't decode attached data.\n"},
      {"a split entry that is no image", Payload(PAYLOAD_HEADER_2_X86_WIDE,
                                                 {{"a.txt", "x", 1}, {"b.dll", std::string(30, 'y'), SizeField(18, X86_LAYOUT_SPLIT)}}),
       "Error, couldn't decode attached data.\n"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring folder = L"refused" + std::to_wstring(row++);
    EXPECT_EXIT(
        {
          RouteStdoutToStderr();
          Extract(c.payload, folder);
        },
        ::testing::ExitedWithCode(2), "^" + Literal(c.message) + "$");
    EXPECT_FALSE(PathExists(scratch_ + L"\\" + folder));
  }
}

}  // namespace
