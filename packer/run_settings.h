// How a launcher runs, fixed at build time: the path spec of its target directory and
// whether it keeps one unpacked copy (cached mode) or unpacks afresh on every start
// (temporary mode). onefile-pack build takes them from --target-dir and --cache and
// stores them in the image descriptor beside the product strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/path_spec_format.h"
#include "packer/product_info.h"

namespace onefile {

// The launcher's own spec when a build names none; such a build stores no spec at all.
inline constexpr char kDefaultTargetSpec[] = DEFAULT_TARGET_SPEC;

// What --cache stands for.
inline constexpr char kCacheTargetSpec[] = CACHE_TARGET_SPEC;

// Bytes of the payload's SHA-256 that name a cached build's folder (128 bits, 32 hex digits).
inline constexpr std::size_t kPayloadDigestBytes = CACHED_DIGEST_DIGITS / 2;

struct RunSettings {
  std::string target_spec;  // UTF-8; empty: the default spec, nothing stored
  bool cached = false;
};

// Why spec cannot be a target directory spec, nothing when it can: a placeholder that
// the launcher does not know (or one left open), a start other than one of the folder
// placeholders {TEMP}, {HOME}, {CACHE_DIR} and {PROGRAM_DIR}, a "." or ".." component,
// also one that the build's own product strings would make, or text that with the
// product strings alone (and, cached, the digest's level) outgrows the launcher's path
// buffer.
std::optional<std::string> TargetSpecProblem(const std::string& spec, const ProductInfo& product);

// True when spec holds none of the placeholders that change from run to run ({PID},
// {TIME}, {TIME_US}, {RANDOM}): every start then finds the same folder.
bool IsCachedSpec(const std::string& spec);

// One entry of a cached build's check table: what the unpacked folder must hold.
struct CheckedEntry {
  std::string name;  // UTF-8, "\" between levels
  std::uint64_t size = 0;
};

// The check table as the launcher reads it (base/image_descriptor.h): the main entry
// first, the others sorted by their UTF-16 units; table_rva is where it will lie.
std::string CheckTable(const std::vector<CheckedEntry>& entries, std::uint32_t table_rva);

}  // namespace onefile
