// payload-forge: writes good and deliberately broken payloads for the launcher's tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/payload_format.h"
#include "packer/payload_writer.h"

namespace {

// Turns a command line into one payload file, built in layers that can each be spoiled on purpose.
// main reads the whole command line first, collecting entries in order and noting the mutations;
// then it builds the archive, compresses it into a frame, wraps the frame as a payload and writes
// it out. Each mutation acts on the layer it belongs to before the next layer is made, so the
// order of mutation flags on the command line does not decide the order they apply in. FrameBlocks
// reads the compressed frame back to find its blocks, for listing them or for damaging a chosen
// one.
const char kUsage[] =
    "usage: payload-forge --output FILE [entries] [mutations]\n"
    "entries, in archive order:\n"
    "  --file NAME=PATH      content of PATH\n"
    "  --text NAME=TEXT      TEXT as content\n"
    "  --fill NAME=SIZE      SIZE bytes of a fixed pattern (byte i is (i * 7 + 3) mod 251)\n"
    "  --long-name UNITS=SIZE  a name of UNITS letters 'n' and SIZE pattern bytes\n"
    "  --random NAME=SIZE    SIZE bytes that do not compress (fixed seed): stored as raw blocks\n"
    "  --repeat NAME=COUNT   COUNT empty entries, all named NAME\n"
    "mutations of the archive:\n"
    "  --no-end-marker       leave out the empty name at the end\n"
    "  --endless-name        end the archive inside a name that never ends\n"
    "  --short-content N     the last entry claims N more bytes than it holds (no end marker)\n"
    "  --after-end-marker TEXT  TEXT follows the end marker inside the frame\n"
    "mutations of the frame:\n"
    "  --split-frames K      the archive's first K bytes in one frame, the rest in a second\n"
    "                        one without the content checksum\n"
    "  --skippable-frame N   a skippable frame of N bytes before the frame (after any\n"
    "                        --flip-block, which counts in the frame itself)\n"
    "mutations of the stored payload:\n"
    "  --header XYZ          the three header bytes\n"
    "  --no-trailer          the frame ends the payload\n"
    "  --cut N               keep only the first N bytes of the frame (negative: drop -N at its end)\n"
    "  --flip OFFSET         invert the payload byte at OFFSET (negative: from the end)\n"
    "  --set OFFSET=BYTE     set the payload byte at OFFSET (negative: from the end) to BYTE\n"
    "  --flip-block K:OFFSET invert byte OFFSET of the frame's block K (0 to 2: its header;\n"
    "                        K negative: from the last block)\n"
    "  --show-blocks         print the frame's blocks (payload offset, type, size) to stdout\n"
    "  --level N             zstd level (default 3)\n"
    "  --no-checksum         a frame without the content checksum that onefile-pack writes\n";

// The bytes repeat after 251, so large fills compress well. Byte 0 is 3, byte 1 is 10, byte 35 is
// 248, and byte 36 wraps to 4 (255 mod 251).
std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 3) % 251);
  return out;
}

// Cuts at the first '=', so a value may contain more of them but a name cannot: "a=b=c" gives "a"
// and "b=c".
std::pair<std::string, std::string> Split(const std::string& text) {
  auto eq = text.find('=');
  if (eq == std::string::npos) throw onefile::InputError("expected NAME=VALUE: " + text);
  return {text.substr(0, eq), text.substr(eq + 1)};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw onefile::InputError("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 64-bit linear congruential generator with a fixed start, so a given size yields the same bytes
// on every run, and a shorter result is a prefix of a longer one.
std::string Incompressible(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top byte is taken because the low bits of such a generator repeat after short periods;
    // the lowest one merely alternates, which would compress.
    out[i] = static_cast<char>(state >> 56);
  }
  return out;
}

struct Block {
  std::size_t offset;  // in the frame, of the 3-byte block header
  int type;            // 0 raw, 1 RLE, 2 compressed
  // For an RLE block this is the length it unpacks to, with one byte stored after the header.
  std::size_t size;    // bytes after the header
};

// The blocks of a frame of our own making (single frame, as RFC 8878 lays it out).
std::vector<Block> FrameBlocks(const std::string& frame) {
  // Magic number (4 bytes), descriptor, and at least one byte of window descriptor or content
  // size: 6 is the least a header takes, and it makes reading frame[4] valid.
  if (frame.size() < 6) throw onefile::ToolError("frame too short for its header");
  unsigned descriptor = static_cast<unsigned char>(frame[4]);
  bool single_segment = (descriptor >> 5) & 1;
  static const std::size_t kDictionarySizes[] = {0, 1, 2, 4};
  static const std::size_t kContentSizes[] = {0, 2, 4, 8};
  std::size_t content_size = kContentSizes[descriptor >> 6];
  // Size code 0 means no content size field, except in a single-segment frame, which must state
  // its size and then does so in one byte.
  if (descriptor >> 6 == 0 && single_segment) content_size = 1;
  // A single-segment frame has no window descriptor. Descriptor 0x04 gives 4 + 1 + 1 + 0 + 0 = 6;
  // descriptor 0xA4 (single segment, size code 2) gives 4 + 1 + 0 + 0 + 4 = 9.
  std::size_t at = 4 + 1 + (single_segment ? 0 : 1) + kDictionarySizes[descriptor & 3] + content_size;
  std::vector<Block> blocks;
  for (;;) {
    // Also catches, one turn later, a block other than the last whose size runs past the frame.
    if (at + 3 > frame.size()) throw onefile::ToolError("frame ends inside a block header");
    // Little-endian. The casts to unsigned char keep bytes from 0x80 up from being sign-extended
    // into the higher bits.
    unsigned header = static_cast<unsigned char>(frame[at]) | static_cast<unsigned char>(frame[at + 1]) << 8 |
                      static_cast<unsigned char>(frame[at + 2]) << 16;
    // Bit 0 marks the last block, bits 1 and 2 hold the type, the rest the size. Bytes 45 01 00
    // (hex) make 0x145: last block, type 2, size 40.
    Block block{at, static_cast<int>((header >> 1) & 3), header >> 3};
    blocks.push_back(block);
    at += 3 + (block.type == 1 ? 1 : block.size);
    // Stops at the last block's flag, so a content checksum or a second frame from --split-frames
    // is not walked.
    if (header & 1) return blocks;
  }
}

// Shifting out one byte at a time gives the same result whatever the host's byte order: 258
// becomes 02 01 and six zero bytes.
void AppendLe64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<onefile::Entry> entries;
    std::string output, header = PAYLOAD_HEADER_TEXT;
    bool end_marker = true, endless_name = false, trailer = true;
    // -1 stands for "not given", because 0 is a real request: --skippable-frame 0, for one, adds a
    // frame with no content.
    long long short_content = -1, cut = 0, split_frames = -1, skippable_frame = -1;
    std::string after_end_marker;
    // --cut needs a flag of its own: negative values drop bytes from the end and 0 keeps nothing,
    // which leaves no number free to mean "not given".
    bool has_cut = false;
    std::vector<long long> flips;
    std::vector<std::pair<long long, int>> sets;
    std::vector<std::pair<long long, long long>> block_flips;
    bool show_blocks = false;
    onefile::CompressOptions compress;
    compress.level = 3;
    compress.threads = 1;
    for (int i = 1; i < argc; ++i) {
      std::string flag = argv[i];
      // Moves i on to the value, so a branch may call it just once per option. The value is taken
      // as it stands, even with a leading dash, which lets "--cut -4" work.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw onefile::InputError(flag + " needs a value");
        return argv[++i];
      };
      onefile::Entry entry;
      entry.has_bytes = true;
      if (flag == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (flag == "--output") {
        output = value();
      } else if (flag == "--file" || flag == "--text" || flag == "--fill") {
        auto [name, content] = Split(value());
        entry.name = name;
        entry.bytes = flag == "--file" ? ReadFile(content)
                      : flag == "--text" ? content
                                         : Pattern(std::strtoull(content.c_str(), nullptr, 10));
        entries.push_back(entry);
      } else if (flag == "--random") {
        auto [name, size] = Split(value());
        entry.name = name;
        entry.bytes = Incompressible(std::strtoull(size.c_str(), nullptr, 10));
        entries.push_back(entry);
      } else if (flag == "--repeat") {
        auto [name, count] = Split(value());
        entry.name = name;
        // The entry's bytes stay empty, and a count of 0 adds nothing.
        entries.insert(entries.end(), std::strtoull(count.c_str(), nullptr, 10), entry);
      } else if (flag == "--set") {
        auto [offset, byte] = Split(value());
        // Base 0 accepts hexadecimal, and reads a leading zero as octal: "0x10=0xFF" sets byte 16
        // to 255, while offset "010" is 8.
        sets.emplace_back(std::strtoll(offset.c_str(), nullptr, 0), static_cast<int>(std::strtol(byte.c_str(), nullptr, 0)));
      } else if (flag == "--flip-block") {
        std::string text = value();
        auto colon = text.find(':');
        if (colon == std::string::npos) throw onefile::InputError("--flip-block takes K:OFFSET");
        // Kept as numbers for now: a negative K can be resolved only once the frame exists and its
        // blocks are counted.
        block_flips.emplace_back(std::strtoll(text.substr(0, colon).c_str(), nullptr, 10),
                                 std::strtoll(text.substr(colon + 1).c_str(), nullptr, 10));
      } else if (flag == "--show-blocks") {
        show_blocks = true;
      } else if (flag == "--long-name") {
        auto [units, size] = Split(value());
        entry.name.assign(std::strtoull(units.c_str(), nullptr, 10), 'n');
        entry.bytes = Pattern(std::strtoull(size.c_str(), nullptr, 10));
        entries.push_back(entry);
      } else if (flag == "--no-end-marker") {
        end_marker = false;
      } else if (flag == "--endless-name") {
        endless_name = true;
      } else if (flag == "--short-content") {
        short_content = std::strtoll(value().c_str(), nullptr, 10);
      } else if (flag == "--after-end-marker") {
        after_end_marker = value();
      } else if (flag == "--split-frames") {
        split_frames = std::strtoll(value().c_str(), nullptr, 10);
      } else if (flag == "--skippable-frame") {
        skippable_frame = std::strtoll(value().c_str(), nullptr, 10);
      } else if (flag == "--header") {
        header = value();
        // The header is later replaced in place, so another length would shift the frame behind
        // it.
        if (header.size() != 3) throw onefile::InputError("--header takes three bytes");
      } else if (flag == "--no-trailer") {
        trailer = false;
      } else if (flag == "--cut") {
        cut = std::strtoll(value().c_str(), nullptr, 10);
        has_cut = true;
      } else if (flag == "--flip") {
        flips.push_back(std::strtoll(value().c_str(), nullptr, 10));
      } else if (flag == "--no-checksum") {
        compress.checksum = false;
      } else if (flag == "--level") {
        compress.level = std::atoi(value().c_str());
      } else {
        throw onefile::InputError("unknown option " + flag);
      }
    }
    if (output.empty()) throw onefile::InputError("--output is required");

    std::string archive = onefile::BuildArchive(entries);
    // The end marker is an empty name, two zero bytes. --endless-name and --short-content imply
    // its removal, and the single condition takes it off once even when several of these flags are
    // given.
    if (!end_marker || endless_name || short_content >= 0) archive.resize(archive.size() - 2);
    if (short_content >= 0) {
      // Rewrite the last entry's size field: it sits right before the last content.
      if (entries.empty()) throw onefile::InputError("--short-content needs an entry");
      const std::string& last = entries.back().bytes;
      // Relies on the end marker being gone, so that the archive ends with the last content. With
      // 100 bytes and a last content of 5, the field starts at 87 and the content at 95; N = 10
      // makes the field claim 15.
      std::size_t size_at = archive.size() - last.size() - 8;
      std::string field;
      AppendLe64(field, last.size() + static_cast<std::uint64_t>(short_content));
      archive.replace(size_at, 8, field);
    }
    // Seven UTF-16 little-endian letters without the closing zero unit. The explicit length 14 is
    // needed, since the string would otherwise stop at the first zero byte.
    if (endless_name) archive += std::string("e\0n\0d\0l\0e\0s\0s\0", 14);

    // Appended as raw bytes, and empty unless asked for. Combined with --no-end-marker, the text
    // lands where the next name would begin.
    archive += after_end_marker;

    std::string frame;
    if (split_frames >= 0) {
      // K equal to the archive's size is allowed and makes the second frame an empty one.
      if (static_cast<std::size_t>(split_frames) > archive.size()) throw onefile::InputError("--split-frames past the archive");
      onefile::CompressOptions second = compress;
      second.checksum = false;
      frame = onefile::CompressArchive(archive.substr(0, static_cast<std::size_t>(split_frames)), compress) +
              onefile::CompressArchive(archive.substr(static_cast<std::size_t>(split_frames)), second);
    } else {
      frame = onefile::CompressArchive(archive, compress);
    }
    if (show_blocks || !block_flips.empty()) {
      // The blocks are located before any flip, so inverting a block header does not move the
      // target of a later --flip-block.
      std::vector<Block> blocks = FrameBlocks(frame);
      for (std::size_t k = 0; show_blocks && k < blocks.size(); ++k) {
        std::printf("block %zu: payload offset %zu, type %d, size %zu\n", k, blocks[k].offset + 3, blocks[k].type,
                    blocks[k].size);
      }
      for (auto [k, offset] : block_flips) {
        // With 4 blocks, K = -1 becomes index 3, the last; -5 becomes -1 and is refused.
        long long index = k < 0 ? static_cast<long long>(blocks.size()) + k : k;
        if (index < 0 || index >= static_cast<long long>(blocks.size())) throw onefile::InputError("--flip-block: no such block");
        std::size_t at = blocks[index].offset + static_cast<std::size_t>(offset);
        // A negative offset would wrap in the unsigned sum above, hence its own test. The upper
        // limit is the frame, not the block, so an offset may reach into later blocks or the
        // checksum.
        if (offset < 0 || at >= frame.size()) throw onefile::InputError("--flip-block outside the frame");
        // Inverting all eight bits is certain to change the byte; naming the same one twice
        // restores it.
        frame[at] = static_cast<char>(~frame[at]);
      }
    }
    if (skippable_frame >= 0) {
      // Magic 0x184D2A50, then the length of what follows, both little-endian.
      std::string skippable("\x50\x2A\x4D\x18", 4);
      // A length of 300 is written as 2C 01 00 00 (hex).
      for (int i = 0; i < 4; ++i) skippable.push_back(static_cast<char>((skippable_frame >> (8 * i)) & 0xFF));
      skippable.append(static_cast<std::size_t>(skippable_frame), 's');
      // Put in front only after the block work, since FrameBlocks expects the zstd frame at offset
      // 0. --cut comes later and counts from the start of this skippable frame.
      frame = skippable + frame;
    }
    if (has_cut) {
      // For a frame of 100 bytes, -4 keeps 96, which takes off exactly the content checksum if
      // there is one. Keeping more than the frame holds changes nothing.
      long long keep = cut < 0 ? static_cast<long long>(frame.size()) + cut : cut;
      if (keep < 0) throw onefile::InputError("--cut drops more than the frame");
      if (static_cast<std::size_t>(keep) < frame.size()) frame.resize(static_cast<std::size_t>(keep));
    }
    // Wrapping comes after the frame's mutations, so the trailer is added behind the frame as
    // already altered.
    std::string payload = onefile::WrapFrame(frame);
    payload.replace(0, PAYLOAD_HEADER_SIZE, header);
    // Counts on the layout header, frame, trailer: everything past the frame is dropped.
    if (!trailer) payload.resize(PAYLOAD_HEADER_SIZE + frame.size());
    for (auto [offset, byte] : sets) {
      // Offsets count in the payload as it will be written: -1 is the trailer's last byte, or the
      // frame's last byte under --no-trailer.
      long long at = offset < 0 ? static_cast<long long>(payload.size()) + offset : offset;
      if (at < 0 || at >= static_cast<long long>(payload.size())) throw onefile::InputError("--set outside the payload");
      payload[at] = static_cast<char>(byte);
    }
    // Runs after the sets, so a byte named by both --set and --flip ends up as the inverse of the
    // set value.
    for (long long flip : flips) {
      long long at = flip < 0 ? static_cast<long long>(payload.size()) + flip : flip;
      if (at < 0 || at >= static_cast<long long>(payload.size())) throw onefile::InputError("--flip outside the payload");
      payload[at] = static_cast<char>(~payload[at]);
    }
    std::ofstream out(output, std::ios::binary);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    // A file that could not be opened is reported here too, because writing to an unopened stream
    // leaves it failed.
    if (!out) throw onefile::ToolError("cannot write " + output);
    return 0;
  } catch (const onefile::InputError& error) {
    // Exit code 1 covers bad arguments, including an input file that cannot be read, and repeats
    // the usage text; other failures exit with 2 and the message alone.
    std::fprintf(stderr, "payload-forge: %s\n%s", error.what(), kUsage);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "payload-forge: %s\n", error.what());
    return 2;
  }
}
