// payload-forge: writes good and deliberately broken payloads for the launcher's tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packer/payload_writer.h"

namespace {

const char kUsage[] =
    "usage: payload-forge --output FILE [entries] [mutations]\n"
    "entries, in archive order:\n"
    "  --file NAME=PATH      content of PATH\n"
    "  --text NAME=TEXT      TEXT as content\n"
    "  --fill NAME=SIZE      SIZE bytes of a fixed pattern (byte i is (i * 7 + 3) mod 251)\n"
    "  --long-name UNITS=SIZE  a name of UNITS letters 'n' and SIZE pattern bytes\n"
    "mutations of the archive:\n"
    "  --no-end-marker       leave out the empty name at the end\n"
    "  --endless-name        end the archive inside a name that never ends\n"
    "  --short-content N     the last entry claims N more bytes than it holds (no end marker)\n"
    "mutations of the stored payload:\n"
    "  --header XYZ          the three header bytes\n"
    "  --no-trailer          the frame ends the payload\n"
    "  --cut N               keep only the first N bytes of the frame\n"
    "  --flip OFFSET         invert the payload byte at OFFSET (negative: from the end)\n"
    "  --level N             zstd level (default 3)\n";

std::string Pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + 3) % 251);
  return out;
}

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

void AppendLe64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<onefile::Entry> entries;
    std::string output, header = "QFY";
    bool end_marker = true, endless_name = false, trailer = true;
    long long short_content = -1, cut = -1;
    std::vector<long long> flips;
    onefile::CompressOptions compress;
    compress.level = 3;
    compress.threads = 1;
    for (int i = 1; i < argc; ++i) {
      std::string flag = argv[i];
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
      } else if (flag == "--header") {
        header = value();
        if (header.size() != 3) throw onefile::InputError("--header takes three bytes");
      } else if (flag == "--no-trailer") {
        trailer = false;
      } else if (flag == "--cut") {
        cut = std::strtoll(value().c_str(), nullptr, 10);
      } else if (flag == "--flip") {
        flips.push_back(std::strtoll(value().c_str(), nullptr, 10));
      } else if (flag == "--level") {
        compress.level = std::atoi(value().c_str());
      } else {
        throw onefile::InputError("unknown option " + flag);
      }
    }
    if (output.empty()) throw onefile::InputError("--output is required");

    std::string archive = onefile::BuildArchive(entries);
    if (!end_marker || endless_name || short_content >= 0) archive.resize(archive.size() - 2);
    if (short_content >= 0) {
      // Rewrite the last entry's size field: it sits right before the last content.
      if (entries.empty()) throw onefile::InputError("--short-content needs an entry");
      const std::string& last = entries.back().bytes;
      std::size_t size_at = archive.size() - last.size() - 8;
      std::string field;
      AppendLe64(field, last.size() + static_cast<std::uint64_t>(short_content));
      archive.replace(size_at, 8, field);
    }
    if (endless_name) archive += std::string("e\0n\0d\0l\0e\0s\0s\0", 14);

    std::string frame = onefile::CompressArchive(archive, compress);
    if (cut >= 0 && static_cast<std::size_t>(cut) < frame.size()) frame.resize(cut);
    std::string payload = onefile::WrapFrame(frame);
    payload.replace(0, 3, header);
    if (!trailer) payload.resize(3 + frame.size());
    for (long long flip : flips) {
      long long at = flip < 0 ? static_cast<long long>(payload.size()) + flip : flip;
      if (at < 0 || at >= static_cast<long long>(payload.size())) throw onefile::InputError("--flip outside the payload");
      payload[at] = static_cast<char>(~payload[at]);
    }
    std::ofstream out(output, std::ios::binary);
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    if (!out) throw onefile::ToolError("cannot write " + output);
    return 0;
  } catch (const onefile::InputError& error) {
    std::fprintf(stderr, "payload-forge: %s\n%s", error.what(), kUsage);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "payload-forge: %s\n", error.what());
    return 2;
  }
}
