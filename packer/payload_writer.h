// Writes the launcher's payload: archive of entries, one zstd frame, "QF" "Y" header, trailer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/payload_format.h"
#include "packer/errors.h"

namespace onefile {

// The window every payload frame declares; the launcher's decoder accepts no larger one.
inline constexpr int kPayloadWindowLog = PAYLOAD_WINDOW_LOG;

// Default compression level; 1 to 22 (ZSTD_maxCLevel) are accepted.
inline constexpr int kDefaultLevel = 19;

// Bytes read from a source file per compression step.
inline constexpr std::size_t kReadChunk = 1 << 20;

// One archive entry: its name inside the target directory ("\" between levels) and
// where its bytes come from.
struct Entry {
  std::string name;             // UTF-8; written as UTF-16LE
  std::filesystem::path source; // file to read, when bytes is empty and has_bytes false
  std::string bytes;            // inline content, used when has_bytes
  bool has_bytes = false;
  std::string option;           // the option that gave it ("--main", "--add", ...), for error lines
};

struct CompressOptions {
  int level = kDefaultLevel;
  // Worker threads; 0 means all cores. Always at least one worker, so the frame is
  // the same whatever the count.
  int threads = 0;
  // The frame carries zstd's content checksum, which the launcher has the decoder verify
  // before anything runs. Only the tests' forge turns it off.
  bool checksum = true;
  // The x86 branch filter (--filter x86): every entry that is an x86-64 image has its
  // code's branch targets made absolute before compression, and the header says so.
  bool x86_filter = false;
  // Its layout for each image: the smaller of the two once compressed (each image is
  // compressed alone in both layouts to find out), or the one given (split falls back
  // to in place for an image past the launcher's bound).
  enum class X86Layout { kSmaller, kInPlace, kSplit };
  X86Layout x86_layout = X86Layout::kSmaller;
  // Called with bytes read so far and the total, after each chunk.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
};

// The decoded archive of entries, in order, with the end marker. Meant for tests and
// small inputs; WritePayload streams instead.
std::string BuildArchive(const std::vector<Entry>& entries);

// Compresses the archive of entries into one frame that declares window log 27, carries
// the content checksum (options.checksum) and no content size or dictionary id, and
// writes header, frame and trailer to
// output. ToolError on any I/O or zstd failure. Returns the payload's size.
std::uint64_t WritePayload(const std::vector<Entry>& entries, const std::filesystem::path& output,
                           const CompressOptions& options);

// One frame for archive, with the payload frame's parameters.
std::string CompressArchive(const std::string& archive, const CompressOptions& options);

// Wraps an already compressed frame in header and trailer.
std::string WrapFrame(const std::string& frame);

// The trailer of a payload whose header and frame are before_trailer bytes long.
std::string MakeTrailer(std::uint64_t before_trailer);

}  // namespace onefile
