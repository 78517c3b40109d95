// make-workload: writes the benchmark's application trees, byte for byte the same on every run.
//
//   make-workload app DIR    about 3,000 files, 100 MiB, folders three deep
//   make-workload large DIR  four files of 128 MiB
//
// Besides the files it writes DIR.list: one "SOURCE=NAME" line per file, NAME with "\"
// between levels, in the order the payload should hold them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Shape of the application-like tree.
constexpr int kAppFileCount = 3000;
constexpr std::uint64_t kAppTotalBytes = 100ull << 20;
constexpr std::uint64_t kAppSmallest = 300;
constexpr std::uint64_t kAppLargest = 6ull << 20;

// Shape of the large-file workload.
constexpr int kLargeFileCount = 4;
constexpr std::uint64_t kLargeFileBytes = 128ull << 20;

// Content is produced in blocks of this size; a large file changes its kind per block.
constexpr std::size_t kBlock = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// splitmix64: small, fast and the same everywhere, which is all a workload needs.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Unit() * bound); }
  // Skewed towards 0, roughly like word frequencies: a few items are very common.
  std::uint32_t Skewed(std::uint32_t bound, double power) {
    return std::min(bound - 1, static_cast<std::uint32_t>(std::pow(Unit(), power) * bound));
  }

 private:
  std::uint64_t state_;
};

enum class Kind { kCode, kText, kMedia, kData };

// The kinds' material: word list and instruction table, made once from a fixed seed.
struct Material {
  std::vector<std::string> words;
  std::vector<std::string> instructions;
  std::vector<std::uint32_t> constants;

  Material() {
    Random random(7);
    for (int i = 0; i < 4000; ++i) {
      std::string word;
      int length = 2 + static_cast<int>(random.Below(9));
      for (int k = 0; k < length; ++k) word.push_back(static_cast<char>('a' + random.Below(26)));
      words.push_back(word);
    }
    for (int i = 0; i < 1024; ++i) {
      std::string op;
      int length = 1 + static_cast<int>(random.Below(7));
      for (int k = 0; k < length; ++k) op.push_back(static_cast<char>(random.Next()));
      instructions.push_back(op);
    }
    for (int i = 0; i < 256; ++i) constants.push_back(static_cast<std::uint32_t>(random.Next()));
  }
};

// Machine-code-like bytes: a skewed choice of instruction patterns with operands, some
// frequent, some arbitrary; compresses about like real code.
void AppendCode(std::string& out, std::size_t size, Random& random, const Material& material) {
  while (out.size() < size) {
    out += material.instructions[random.Skewed(1024, 3.0)];
    std::uint32_t roll = random.Below(10);
    if (roll < 2) {
      std::uint32_t value = material.constants[random.Skewed(256, 2.0)];
      out.append(reinterpret_cast<const char*>(&value), 4);
    } else if (roll < 3) {
      std::uint32_t value = static_cast<std::uint32_t>(random.Next()) & 0x000FFFFF;
      out.append(reinterpret_cast<const char*>(&value), 4);
    }
  }
  out.resize(size);
}

// Source-like text: indented lines of frequent and rare words with punctuation.
void AppendText(std::string& out, std::size_t size, Random& random, const Material& material) {
  static const char kPunctuation[] = " ().,:=_+[]\"";
  while (out.size() < size) {
    out.append(4 * random.Below(4), ' ');
    int words = 2 + static_cast<int>(random.Below(10));
    for (int i = 0; i < words; ++i) {
      out += material.words[random.Skewed(4000, 4.0)];
      out.push_back(random.Below(4) == 0 ? kPunctuation[random.Below(sizeof kPunctuation - 1)] : ' ');
    }
    out.push_back('\n');
  }
  out.resize(size);
}

// Already compressed data (images, archives, audio): nothing left to gain.
void AppendMedia(std::string& out, std::size_t size, Random& random) {
  while (out.size() < size) {
    std::uint64_t value = random.Next();
    out.append(reinterpret_cast<const char*>(&value), 8);
  }
  out.resize(size);
}

// Tables and resources: zero runs, slowly rising integers, noisy floats, repeated records.
void AppendData(std::string& out, std::size_t size, Random& random) {
  while (out.size() < size) {
    std::size_t run = std::min<std::size_t>(4096, size - out.size());
    switch (random.Below(4)) {
      case 0:
        out.append(run, '\0');
        break;
      case 1: {
        std::uint32_t value = random.Below(1000);
        for (std::size_t i = 0; i + 4 <= run; i += 4) {
          value += random.Below(16);
          out.append(reinterpret_cast<const char*>(&value), 4);
        }
        break;
      }
      case 2:
        for (std::size_t i = 0; i + 4 <= run; i += 4) {
          std::uint32_t bits = 0x3F800000u | (static_cast<std::uint32_t>(random.Next()) & 0x007FFFFF);
          out.append(reinterpret_cast<const char*>(&bits), 4);
        }
        break;
      default: {
        std::string record;
        AppendMedia(record, 24, random);
        for (std::size_t i = 0; i + 32 <= run; i += 32) {
          out += record;
          std::uint64_t id = i;
          out.append(reinterpret_cast<const char*>(&id), 8);
        }
        break;
      }
    }
    out.resize(std::min(out.size(), size));
  }
}

void AppendKind(std::string& out, Kind kind, std::size_t size, Random& random, const Material& material) {
  std::size_t goal = out.size() + size;
  switch (kind) {
    case Kind::kCode: AppendCode(out, goal, random, material); break;
    case Kind::kText: AppendText(out, goal, random, material); break;
    case Kind::kMedia: AppendMedia(out, goal, random); break;
    case Kind::kData: AppendData(out, goal, random); break;
  }
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  File out(std::fopen(path.string().c_str(), "wb"));
  if (!out) throw std::runtime_error("cannot create " + path.string());
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
    throw std::runtime_error("cannot write " + path.string());
  }
  if (std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + path.string());
}

struct Listed {
  fs::path source;
  std::string name;  // "\" between levels
};

void WriteList(const fs::path& list, const std::vector<Listed>& files) {
  File out(std::fopen(list.string().c_str(), "wb"));
  if (!out) throw std::runtime_error("cannot create " + list.string());
  for (const Listed& file : files) {
    std::fprintf(out.get(), "%s=%s\n", file.source.string().c_str(), file.name.c_str());
  }
  if (std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + list.string());
}

// Sizes like an installed application's: log-normal (most files a few KiB, a few of
// several MiB), clamped to kAppSmallest..kAppLargest; the median is chosen so the sizes
// add up to about kAppTotalBytes.
std::vector<std::uint64_t> AppSizes() {
  constexpr double kSpread = 2.1;  // sigma of the size's logarithm
  constexpr double kPi = 3.14159265358979323846;
  Random random(11);
  std::vector<double> normals(kAppFileCount);
  for (double& z : normals) {
    double u1 = std::max(random.Unit(), 1e-12), u2 = random.Unit();
    z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
  }
  auto sizes_for = [&](double median) {
    std::vector<std::uint64_t> sizes;
    for (double z : normals) {
      double size = std::clamp(median * std::exp(kSpread * z), double(kAppSmallest), double(kAppLargest));
      sizes.push_back(static_cast<std::uint64_t>(size));
    }
    return sizes;
  };
  auto total = [](const std::vector<std::uint64_t>& sizes) {
    std::uint64_t sum = 0;
    for (std::uint64_t s : sizes) sum += s;
    return sum;
  };
  double low = kAppSmallest, high = kAppLargest;
  for (int i = 0; i < 60; ++i) {
    double mid = (low + high) / 2;
    (total(sizes_for(mid)) > kAppTotalBytes ? high : low) = mid;
  }
  return sizes_for(low);
}

void MakeApp(const fs::path& dir) {
  static const char* const kTop[] = {"lib", "plugins", "resources", "python", "qml", "locale"};
  static const char* const kMid[] = {"core", "extra", "platform", "styles", "data"};
  static const char* const kLeaf[] = {"a", "b", "c", "d"};
  static const struct {
    Kind kind;
    const char* extension;
  } kKinds[] = {{Kind::kCode, ".dll"}, {Kind::kCode, ".pyd"}, {Kind::kText, ".py"},
                {Kind::kText, ".qml"}, {Kind::kText, ".json"}, {Kind::kMedia, ".png"},
                {Kind::kMedia, ".zip"}, {Kind::kData, ".dat"}, {Kind::kData, ".pak"}};
  const Material material;
  Random random(13);
  std::vector<std::uint64_t> sizes = AppSizes();
  std::vector<Listed> files;
  std::string bytes;
  for (int i = 0; i < kAppFileCount; ++i) {
    std::string folder;
    std::uint32_t depth = random.Below(10);  // 10% root, 20% one level, 30% two, 40% three
    if (depth >= 1) folder += std::string(kTop[random.Below(6)]) + "\\";
    if (depth >= 3) folder += std::string(kMid[random.Below(5)]) + "\\";
    if (depth >= 6) folder += std::string(kLeaf[random.Below(4)]) + "\\";
    // Big files are mostly libraries and media, small ones mostly text.
    static const int kLargeKinds[] = {0, 0, 0, 1, 1, 5, 6, 7};
    std::uint32_t pick = sizes[i] > (512u << 10) ? kLargeKinds[random.Below(8)] : random.Below(9);
    const auto& kind = kKinds[pick];
    std::string name = folder + material.words[random.Below(4000)] + std::to_string(i) + kind.extension;
    bytes.clear();
    AppendKind(bytes, kind.kind, sizes[i], random, material);
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path source = dir / relative;
    WriteFile(source, bytes);
    files.push_back({source, name});
  }
  WriteList(dir.string() + ".list", files);
}

void MakeLarge(const fs::path& dir) {
  const Material material;
  Random random(17);
  std::vector<Listed> files;
  std::string bytes;
  static const Kind kCycle[] = {Kind::kCode, Kind::kData, Kind::kMedia, Kind::kText};
  for (int i = 0; i < kLargeFileCount; ++i) {
    bytes.clear();
    bytes.reserve(kLargeFileBytes);
    for (std::uint64_t done = 0; done < kLargeFileBytes; done += kBlock) {
      AppendKind(bytes, kCycle[random.Below(4)], kBlock, random, material);
    }
    std::string name = "data\\blob" + std::to_string(i) + ".bin";
    fs::path source = dir / "data" / ("blob" + std::to_string(i) + ".bin");
    WriteFile(source, bytes);
    files.push_back({source, name});
  }
  WriteList(dir.string() + ".list", files);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "app") != 0 && std::strcmp(argv[1], "large") != 0)) {
    std::fputs("usage: make-workload app|large DIR\n", stderr);
    return 1;
  }
  try {
    fs::path dir = fs::absolute(argv[2]);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (std::strcmp(argv[1], "app") == 0) {
      MakeApp(dir);
    } else {
      MakeLarge(dir);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-workload: %s\n", error.what());
    return 2;
  }
}
