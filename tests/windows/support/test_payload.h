// In-process tests supply the launcher's embedded payload and product strings themselves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packer/payload_writer.h"

namespace testing_support {

// Room for the payload of an in-process test.
constexpr std::size_t kTestPayloadCapacity = 16u << 20;

// Makes bytes the launcher's embedded payload (what image_payload and
// image_payload_size show). Fails the test when it does not fit.
void SetTestPayload(const std::string& bytes);

// Makes settings the launcher's build settings (what image_settings shows;
// IMAGE_SETTING_* of base/image_descriptor.h). 0, the default, until a test sets others.
void SetTestSettings(std::uint32_t settings);

// The check table that cached mode's check of a kept folder reads: each entry's name and
// size, the main entry first, the others sorted by their UTF-16 units. Empty: no table.
void SetTestCheckTable(const std::vector<std::pair<std::wstring, std::uint64_t>>& entries);

// Parameters of a test frame; the defaults are the launcher payload's.
struct FrameOptions {
  int window_log = onefile::kPayloadWindowLog;
  bool checksum = false;
  bool content_size = false;
  int level = 3;
};

// One zstd frame of data with options, single-threaded; fails the calling test (and
// returns "") on any zstd error.
std::string CompressFrame(const std::string& data, const FrameOptions& options);

// One frame with the launcher payload's parameters (window log 27, no content size,
// checksum or dictionary id), single-threaded.
std::string CompressForTest(const std::string& archive, int level = 3);

// Header, frame of the archive of entries, trailer.
std::string MakeTestPayload(const std::vector<onefile::Entry>& entries);

// An entry with inline content.
onefile::Entry TextEntry(const std::string& name, const std::string& content);

}  // namespace testing_support
