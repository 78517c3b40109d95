// An interrupted pack leaves nothing behind: SIGINT or SIGTERM while the payload is being
// compressed removes the temporary folder and the output being written, and the packer
// ends by that signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/packer_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The first file below folder whose name ends with suffix; empty when there is none.
fs::path FindBelow(const fs::path& folder, const std::string& suffix) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) return it->path();
  }
  return {};
}

TEST(PackerInterrupt, ASignalWhileCompressingRemovesEverythingThePackerMade) {
  const fs::path dir = packer_test::Scratch();
  // Text of made-up words takes zstd's level 19 on one thread some 25 s for 16 MiB:
  // the signal comes long before the end.
  std::mt19937_64 random(36);
  std::vector<std::string> words(5000);
  for (std::string& word : words) {
    for (std::size_t n = 2 + random() % 8; n > 0; --n) word.push_back(static_cast<char>('a' + random() % 26));
  }
  std::string text;
  while (text.size() < (16u << 20)) text += words[random() % words.size()] + ' ';
  packer_test::WriteFile(dir / "words.txt", text);
  const std::string app = packer_test::TestDll("app").string();
  struct Case {
    const char* command;
    int signal_number;
    const char* written_file;  // what shows the compression is under way
  };
  for (const Case& c : {Case{"build", SIGINT, "payload.bin"}, Case{"payload", SIGTERM, ".onefile-partial"},
                        Case{"build", SIGTERM, "payload.bin"}}) {
    SCOPED_TRACE(std::string(c.command) + " " + strsignal(c.signal_number));
    const fs::path temporary = dir / "tmp", output_folder = dir / "out";
    fs::remove_all(temporary);
    fs::remove_all(output_folder);
    fs::create_directories(temporary);
    fs::create_directories(output_folder);
    const std::string output = (output_folder / (std::string(c.command) == "build" ? "App.exe" : "app.payload")).string();
    std::vector<std::string> argv = {ONEFILE_PACK_PATH, c.command, "--main", app, "--add", (dir / "words.txt").string(),
                                     "--level", "19", "--threads", "1", "--output", output};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = {"TMPDIR=" + temporary.string()};
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) environment.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ONEFILE_PACK_PATH, nullptr, nullptr, args.data(), envp.data()), 0);
    // Wait for the file the compression writes to (a bounded wait, not a measurement:
    // the compression takes many seconds after it).
    const fs::path where = std::string(c.command) == "build" ? temporary : output_folder;
    bool begun = false;
    for (int i = 0; i < 6000 && !begun; ++i) {
      begun = !FindBelow(where, c.written_file).empty();
      if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(begun) << "the packer wrote no " << c.written_file;
    kill(pid, c.signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << "status " << status;
    EXPECT_TRUE(fs::is_empty(temporary)) << FindBelow(temporary, "");
    EXPECT_TRUE(fs::is_empty(output_folder)) << FindBelow(output_folder, "");
  }
}

}  // namespace
