// Runs a fuzz target once on every file of the folders and files given, in name order,
// for the test command: the same target code and sanitizers, without the fuzzing
// engine. A finding aborts with the sanitizer's report, naming the input first. Fails as
// well, naming the input, when one allocation is larger than ONEFILE_REPLAY_MALLOC_MB
// (default 256) or the peak memory of the run passes ONEFILE_REPLAY_RSS_MB (default
// 512): the readers' memory is bounded by their input or a stated cap, and no input
// here is that large (fuzzing itself has -malloc_limit_mb and -rss_limit_mb).
#include <stdint.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The sanitizers' allocator hooks (sanitizer/allocator_interface.h, which gcc does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, size_t),
                                                         void (*on_free)(const volatile void*));

static size_t allocation_limit = SIZE_MAX;
static const char* current_input = "";
static void OnMalloc(const volatile void*, size_t size) {
  // At once, not after the input: an unbounded reader may be on its way to many GiB.
  if (size > allocation_limit) {
    fprintf(stderr, "replay: %s made an allocation of %zu MiB, over %zu MiB\n", current_input, size >> 20,
            allocation_limit >> 20);
    fflush(stderr);
    _exit(1);
  }
}
static void OnFree(const volatile void*) {}

static long Limit(const char* name, long fallback) {
  const char* text = getenv(name);
  return text != nullptr ? atol(text) : fallback;
}

int main(int argc, char** argv) {
  // An exception no reader should let out (a C++ library's) is a finding like any other.
  std::set_terminate([] {
    fprintf(stderr, "finding: an exception escaped the reader\n");
    fflush(stderr);
    _exit(4);
  });
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path given = argv[i];
    if (std::filesystem::is_directory(given)) {
      for (const auto& entry : std::filesystem::directory_iterator(given)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (std::filesystem::exists(given)) {
      inputs.push_back(given);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  const long rss_limit_mb = Limit("ONEFILE_REPLAY_RSS_MB", 512);
  const long malloc_limit_mb = Limit("ONEFILE_REPLAY_MALLOC_MB", 256);
  allocation_limit = static_cast<size_t>(malloc_limit_mb) << 20;
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  for (const auto& input : inputs) {
    fprintf(stderr, "replay: %s\n", input.c_str());
    std::ifstream in(input, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // An exact-size heap copy, so that a read past its end is caught.
    uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.size() + (bytes.empty() ? 1 : 0)));
    std::copy(bytes.begin(), bytes.end(), copy);
    current_input = input.c_str();
    LLVMFuzzerTestOneInput(copy, bytes.size());
    free(copy);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    if (usage.ru_maxrss / 1024 > rss_limit_mb) {
      fprintf(stderr, "replay: %s took the peak memory to %ld MiB, over %ld MiB\n", input.c_str(),
              usage.ru_maxrss / 1024, rss_limit_mb);
      return 1;
    }
  }
  fprintf(stderr, "replay: %zu inputs\n", inputs.size());
  return 0;
}
