// Payload writer: streams every entry through one zstd compression context.
#include "packer/payload_writer.h"
#include "base/x86_code.h"
#include "packer/interrupts.h"
#include "packer/le_bytes.h"
#include "packer/utf16.h"
#include "packer/x86_filter.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace onefile {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct CCtxFreer {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, CCtxFreer>;

// zstd reports failures inside the same size_t that carries sizes and hints, so a result has to
// pass through here before its value is used.
void Check(std::size_t result, const char* what) {
  if (ZSTD_isError(result)) {
    throw ToolError(std::string(what) + ": " + ZSTD_getErrorName(result));
  }
}

// Bytes held in memory win over the source path. For a file the file system is asked anew on every
// call, so two calls can differ if the file changes between them.
std::uint64_t EntrySize(const Entry& entry) {
  if (entry.has_bytes) return entry.bytes.size();
  std::error_code error;
  auto size = std::filesystem::file_size(entry.source, error);
  if (error) throw InputError(entry.source.string() + ": " + error.message());
  return size;
}

// Feeds bytes through the compressor, writing whatever it produces to out.
class FrameSink {
 public:
  using Writer = std::function<void(const char*, std::size_t)>;
  FrameSink(ZSTD_CCtx* context, Writer writer)
      : context_(context), writer_(std::move(writer)), buffer_(ZSTD_CStreamOutSize()) {}

  // One call to the compressor may take only part of the input, or take it and produce nothing
  // yet, so this repeats until the input is used up. Data may still sit inside the context until
  // Finish.
  void Feed(const char* data, std::size_t size) {
    ZSTD_inBuffer input{data, size, 0};
    while (input.pos < input.size) Step(&input, ZSTD_e_continue);
  }

  void Finish() {
    ZSTD_inBuffer input{nullptr, 0, 0};
    // With ZSTD_e_end the return value is the number of bytes still to be flushed; stopping before
    // it reaches 0 would leave the frame cut short.
    while (Step(&input, ZSTD_e_end) != 0) {
    }
  }

  // Counts compressed bytes handed to the writer, so it is the frame's full size only after
  // Finish.
  std::uint64_t written() const { return written_; }

 private:
  std::size_t Step(ZSTD_inBuffer* input, ZSTD_EndDirective mode) {
    ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
    std::size_t remaining = ZSTD_compressStream2(context_, &output, input, mode);
    Check(remaining, "zstd compression failed");
    if (output.pos > 0) writer_(buffer_.data(), output.pos);
    written_ += output.pos;
    return remaining;
  }

  // Borrowed: the caller's CCtx must outlive the sink.
  ZSTD_CCtx* context_;
  Writer writer_;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
};

// Input bytes per compression job; more jobs than cores keeps every core busy.
constexpr int kCompressionJobSize = 16 << 20;

CCtx MakeContext(const CompressOptions& options) {
  CCtx context(ZSTD_createCCtx());
  if (!context) throw ToolError("cannot create zstd compression context");
  // A thread count of 0 or less means one worker per core. hardware_concurrency may return 0 when
  // it cannot tell, hence the floor of 1, which also keeps the worker count from being zero.
  int threads = options.threads > 0 ? options.threads
                                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, options.level), "compression level");
  // FrameWindowProblem refuses a frame whose window exceeds this same constant, so writer and
  // reader have to change together.
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, kPayloadWindowLog), "window log");
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 0), "content size flag");
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, options.checksum ? 1 : 0), "checksum flag");
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_dictIDFlag, 0), "dictionary id flag");
  // With one worker or more the frame does not depend on the worker count; zero
  // workers would take another code path and give other bytes.
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, threads), "worker threads");
  // At high levels libzstd's own job size is 256 MiB, so an application of 100 MiB went
  // to a single worker. Smaller jobs still see the whole window of earlier data (the
  // default overlap at these levels), which keeps the frame within 0.01% of one job's.
  Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_jobSize, kCompressionJobSize), "job size");
  return context;
}

// An x86-64 image as the payload stores it, and its layout.
struct StoredImage {
  std::string bytes;
  unsigned layout = X86_LAYOUT_IN_PLACE;
};

std::size_t CompressedSize(const std::string& bytes, const CompressOptions& options) {
  CCtx context = MakeContext(options);
  std::size_t size = 0;
  FrameSink sink(context.get(), [&](const char*, std::size_t n) { size += n; });
  sink.Feed(bytes.data(), bytes.size());
  sink.Finish();
  return size;
}

// The entry's bytes with the x86 filter applied in the layout options ask for (the same
// bytes when it is no x86-64 image), after checking that the launcher's reverse gives
// the original back.
StoredImage FilteredX86(const std::string& original, const std::string& name, const CompressOptions& options) {
  auto refuse = [&] {
    return ToolError(name + ": the x86 filter's reverse does not restore this entry; pack it without --filter");
  };
  StoredImage in_place{original, X86_LAYOUT_IN_PLACE};
  bool converted = FilterX86(in_place.bytes) > 0;
  if (converted && !X86ReverseRestores(in_place.bytes, original)) throw refuse();
  if (options.x86_layout == CompressOptions::X86Layout::kInPlace) return in_place;
  std::optional<std::string> split = SplitX86(original);
  if (!split) return in_place;
  if (!X86SplitRestores(*split, original)) throw refuse();
  if (options.x86_layout == CompressOptions::X86Layout::kSmaller &&
      CompressedSize(in_place.bytes, options) <= CompressedSize(*split, options)) {
    return in_place;
  }
  return {std::move(*split), X86_LAYOUT_SPLIT};
}

// The size field of an entry of size bytes stored in layout.
std::uint64_t SizeField(std::uint64_t size, unsigned layout) {
  return size | (std::uint64_t{layout} << ENTRY_LAYOUT_SHIFT);
}

// An x86-64 image is read whole (its code ranges span it) and fed filtered, after its
// name; true when entry was one. Anything else is left to the ordinary streaming, from
// its first byte, and its name is not fed.
bool FeedX86Image(std::FILE* in, const Entry& entry, std::uint64_t size, const std::string& name_field,
                  const CompressOptions& options, FrameSink& sink) {
  std::string prefix(static_cast<std::size_t>(std::min<std::uint64_t>(size, X86_HEADER_LIMIT)), '\0');
  std::size_t got = std::fread(prefix.data(), 1, prefix.size(), in);
  bool image = got == prefix.size() && HoldsX86Code(prefix, size);
  if (!image) {
    if (std::fseek(in, 0, SEEK_SET) != 0) throw ToolError(entry.source.string() + ": read failed");
    return false;
  }
  std::string bytes = std::move(prefix);
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t rest = bytes.size() - got;
  if (std::fread(bytes.data() + got, 1, rest, in) != rest || std::fgetc(in) != EOF) {
    throw ToolError(entry.source.string() + ": changed while being packed");
  }
  StoredImage stored = FilteredX86(bytes, entry.source.string(), options);
  std::string header = name_field;
  AppendLe(header, SizeField(size, stored.layout), ENTRY_SIZE_BYTES);
  sink.Feed(header.data(), header.size());
  sink.Feed(stored.bytes.data(), stored.bytes.size());
  return true;
}

}  // namespace

// Builds the archive in memory, unfiltered: zero-terminated UTF-16LE name, 8-byte little-endian
// size, content. An entry "a" of 3 bytes takes 4 + 8 + 3 = 15 bytes, and with the end marker the
// archive is 17.
std::string BuildArchive(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& entry : entries) {
    out += Utf16LeZ(entry.name);
    AppendLe(out, EntrySize(entry), 8);
    if (entry.has_bytes) {
      out += entry.bytes;
    } else {
      File in(std::fopen(entry.source.string().c_str(), "rb"));
      if (!in) throw InputError(entry.source.string() + ": cannot open");
      char buffer[65536];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) out.append(buffer, n);
    }
  }
  // A zero unit where a name should start reads as an empty name, which ArchiveParser takes as the
  // end of the archive.
  out.append(2, '\0');
  return out;
}

// A zero byte, then the count of bytes ahead of the number, that zero byte included. For 1000
// bytes of header and frame the number is 1001, stored as E9 03 and six zero bytes.
std::string MakeTrailer(std::uint64_t before_trailer) {
  std::string trailer(1, '\0');
  AppendLe(trailer, before_trailer + 1, 8);
  return trailer;
}

// Puts the plain header in front, so the frame must hold an archive packed without the x86 filter,
// as BuildArchive makes it.
std::string WrapFrame(const std::string& frame) {
  std::string out = PAYLOAD_HEADER_TEXT;
  out += frame;
  out += MakeTrailer(out.size());
  return out;
}

std::string CompressArchive(const std::string& archive, const CompressOptions& options) {
  CCtx context = MakeContext(options);
  std::string frame;
  FrameSink sink(context.get(), [&](const char* data, std::size_t size) { frame.append(data, size); });
  sink.Feed(archive.data(), archive.size());
  sink.Finish();
  return frame;
}

std::uint64_t WritePayload(const std::vector<Entry>& entries, const std::filesystem::path& output,
                           const CompressOptions& options) {
  std::uint64_t total = 0;
  for (const Entry& entry : entries) total += EntrySize(entry);

  File out(std::fopen(output.string().c_str(), "wb"));
  if (!out) throw ToolError(output.string() + ": cannot create");
  const char* header_text = options.x86_filter ? PAYLOAD_HEADER_X86_WIDE_TEXT : PAYLOAD_HEADER_TEXT;
  if (std::fwrite(header_text, 1, PAYLOAD_HEADER_SIZE, out.get()) != PAYLOAD_HEADER_SIZE) {
    throw ToolError(output.string() + ": cannot write");
  }

  CCtx context = MakeContext(options);
  std::FILE* file = out.get();
  FrameSink sink(context.get(), [&](const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file) != size) throw ToolError(output.string() + ": cannot write");
  });
  std::uint64_t done = 0;
  std::vector<char> buffer(kReadChunk);
  for (const Entry& entry : entries) {
    StopIfInterrupted();
    const std::string name_field = Utf16LeZ(entry.name);
    std::uint64_t size = EntrySize(entry);
    std::string header = name_field;
    AppendLe(header, size, 8);
    if (entry.has_bytes) {
      StoredImage stored;
      if (options.x86_filter) stored = FilteredX86(entry.bytes, entry.name, options);
      const std::string& content = options.x86_filter ? stored.bytes : entry.bytes;
      header = name_field;
      AppendLe(header, SizeField(size, stored.layout), ENTRY_SIZE_BYTES);
      sink.Feed(header.data(), header.size());
      sink.Feed(content.data(), content.size());
      done += entry.bytes.size();
    } else {
      File in(std::fopen(entry.source.string().c_str(), "rb"));
      if (!in) throw InputError(entry.source.string() + ": cannot open");
      std::uint64_t read_total = 0;
      std::size_t n;
      if (options.x86_filter && FeedX86Image(in.get(), entry, size, name_field, options, sink)) {
        done += size;
        if (options.progress) options.progress(done, total);
        continue;
      }
      sink.Feed(header.data(), header.size());
      while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
        StopIfInterrupted();
        sink.Feed(buffer.data(), n);
        read_total += n;
        done += n;
        if (options.progress) options.progress(done, total);
      }
      if (std::ferror(in.get())) throw ToolError(entry.source.string() + ": read failed");
      if (read_total != size) throw ToolError(entry.source.string() + ": changed while being packed");
    }
  }
  const char end_marker[2] = {0, 0};
  sink.Feed(end_marker, sizeof end_marker);
  sink.Finish();

  std::string trailer = MakeTrailer(PAYLOAD_HEADER_SIZE + sink.written());
  if (std::fwrite(trailer.data(), 1, trailer.size(), out.get()) != trailer.size()) {
    throw ToolError(output.string() + ": cannot write");
  }
  if (std::fflush(out.get()) != 0) throw ToolError(output.string() + ": cannot write");
  return PAYLOAD_HEADER_SIZE + sink.written() + trailer.size();
}

}  // namespace onefile
