// Kit lookup and tool runs; no shell is involved, so paths need no quoting (on Windows
// the one command line is quoted the way the C runtime splits it again).
#include "packer/tools.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Passed to posix_spawnp, so that the tools run with the packer's own environment.
extern char** environ;
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "packer/payload_writer.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// The launcher's folders, each before the ones it uses.
constexpr const char* kLauncherFolders[] = {"launcher", "payload", "target", "paths", "base"};

// An unset variable and an empty one both come back as "", so callers treat them alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Complete(const Kit& kit) {
  for (const fs::path& file : kit.libraries) {
    if (!fs::is_regular_file(file)) return false;
  }
  for (const fs::path& file : {kit.zstd_library, kit.main_object, kit.resources / "launcher.rc.in"}) {
    if (!fs::is_regular_file(file)) return false;
  }
  return true;
}

// Only composes paths; whether the files exist is for Complete to say. The libraries keep the
// order of kLauncherFolders, which the linker's single pass depends on.
Kit InstalledLayout(const fs::path& prefix, const std::string& origin) {
  fs::path lib = prefix / "lib" / "onefile";
  Kit kit;
  for (const char* folder : kLauncherFolders) kit.libraries.push_back(lib / ("libonefile_" + std::string(folder) + ".a"));
  kit.zstd_library = lib / "libzstd.a";
  kit.main_object = lib / "onefile_launcher_main.obj";
  kit.resources = prefix / "share" / "onefile";
  kit.origin = origin + " " + prefix.string();
  return kit;
}

}  // namespace

// A kit named by --kit or $ONEFILE_KIT is used or refused on the spot: when it is incomplete the
// search stops, rather than quietly building with another kit. Only the places found without being
// named become candidates to try in turn.
Kit FindKit(const std::string& kit_dir, const std::string& self_path) {
  std::vector<Kit> candidates;
  if (!kit_dir.empty()) {
    Kit kit = InstalledLayout(kit_dir, "--kit");
    if (!Complete(kit)) throw ToolError("--kit " + kit_dir + " lacks lib/onefile or share/onefile pieces");
    return kit;
  }
  if (std::string env = Env("ONEFILE_KIT"); !env.empty()) {
    Kit kit = InstalledLayout(env, "$ONEFILE_KIT");
    if (!Complete(kit)) throw ToolError("$ONEFILE_KIT=" + env + " lacks lib/onefile or share/onefile pieces");
    return kit;
  }
  if (!self_path.empty()) {
    // The first parent_path drops the file name, the second the bin folder: /usr/bin/tool gives
    // the prefix /usr.
    candidates.push_back(InstalledLayout(fs::path(self_path).parent_path().parent_path(), "installation"));
  }
#if defined(ONEFILE_BUILD_WINDOWS_DIR) && defined(ONEFILE_BUILD_SOURCE_DIR) && defined(ONEFILE_BUILD_ZSTD_ROOT)
  {
    // In the build tree each library lies in the folder of its own target, and the main object
    // among CMake's object files, so InstalledLayout does not fit here.
    fs::path win = ONEFILE_BUILD_WINDOWS_DIR;
    Kit kit;
    for (const char* folder : kLauncherFolders) {
      kit.libraries.push_back(win / folder / ("libonefile_" + std::string(folder) + ".a"));
    }
    kit.zstd_library = fs::path(ONEFILE_BUILD_ZSTD_ROOT) / "lib" / "libzstd.a";
    kit.main_object = win / "launcher" / "CMakeFiles" / "onefile_launcher_main.dir" / "main.cpp.obj";
    kit.resources = fs::path(ONEFILE_BUILD_SOURCE_DIR) / "resources";
    kit.origin = "build tree " + win.string();
    candidates.push_back(kit);
  }
#endif
  std::string tried;
  // The first complete candidate wins, so an installation goes before the build tree. The origins
  // of those passed over are gathered for the error message.
  for (const Kit& kit : candidates) {
    if (Complete(kit)) return kit;
    tried += (tried.empty() ? "" : ", ") + kit.origin;
  }
  throw ToolError("cannot find the launcher kit (tried " + (tried.empty() ? std::string("nothing") : tried) +
                  "); give --kit DIR or set ONEFILE_KIT");
}

// The prefix is plain text put before the tool names, not a folder: a prefix that names a folder
// needs its trailing separator.
Toolchain FindToolchain(const std::string& prefix) {
  std::string chosen = prefix;
  if (chosen.empty()) chosen = Env("ONEFILE_TOOLCHAIN_PREFIX");
  if (chosen.empty()) chosen = "x86_64-w64-mingw32-";
  Toolchain toolchain{chosen + "g++-posix", chosen + "windres"};
  // Applied last, so a tool named by its own variable wins even over a prefix given on the command
  // line.
  if (std::string cxx = Env("ONEFILE_CXX"); !cxx.empty()) toolchain.cxx = cxx;
  if (std::string windres = Env("ONEFILE_WINDRES"); !windres.empty()) toolchain.windres = windres;
  return toolchain;
}

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line splitter reads it back: backslashes are
// literal except before a quote, where they and the quote are escaped.
std::wstring Quote(const std::wstring& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // How backslashes are written depends on what follows them, so they are counted first and
    // written here. One backslash before a quote becomes 1 * 2 + 1 = 3, then the quote; before any
    // other character the count stays.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled; otherwise the last would
  // escape that quote and the argument would run into the next one.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Reads the thread's last error, so it has a meaning only right after the failed call.
std::string LastError() { return "error " + std::to_string(GetLastError()); }

}  // namespace

void RunTool(const std::vector<std::string>& argv, const fs::path& directory) {
  // Not const: CreateProcessW may write into the command line it is given and needs a writable
  // buffer.
  std::wstring command;
  for (const std::string& arg : argv) command += (command.empty() ? L"" : L" ") + Quote(fs::path(arg).wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Relative file names keep the folder's name out of everything the tools write.
  if (!CreateProcessW(/* lpApplicationName */ nullptr, command.data(), /* lpProcessAttributes */ nullptr,
                      /* lpThreadAttributes */ nullptr, /* bInheritHandles */ TRUE, /* dwCreationFlags */ 0,
                      /* lpEnvironment */ nullptr, directory.wstring().c_str(), &startup, &process)) {
    throw ToolError("cannot run " + argv[0] + ": " + LastError());
  }
  // Both handles are ours to close, also the thread's, which is not used otherwise. Owning them
  // here covers the throws below.
  Handle owned_process(process.hProcess), owned_thread(process.hThread);
  DWORD code = 0;
  // The exit code is final only once the process has ended, so the wait must come first.
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code)) {
    throw ToolError("waiting for " + argv[0] + ": " + LastError());
  }
  if (code != 0) throw ToolError(argv[0] + " failed (exit code " + std::to_string(code) + ")");
}

// A path that does not fit fills the buffer and is cut off, which shows as length == size. Only a
// smaller length is a whole path; otherwise the buffer doubles, from 260 to 520 and so on.
std::string SelfPath(const char* argv0) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    if (length < buffer.size()) return fs::path(buffer.substr(0, length)).string();
    buffer.resize(buffer.size() * 2);
  }
  // The error_code form keeps a failure from throwing. Without argv0 the result is "", and FindKit
  // then skips the installed layout.
  std::error_code error;
  return argv0 ? fs::absolute(argv0, error).string() : "";
}

#else

void RunTool(const std::vector<std::string>& argv, const fs::path& directory) {
  // The pointers borrow argv's strings, which must outlive the spawn. The list has to end with a
  // null pointer.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The change of folder happens in the child only; the packer's own working directory stays.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Relative file names keep the folder's name out of everything the tools write.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message uses error and not errno.
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw ToolError("cannot run " + argv[0] + ": " + std::strerror(error));
  int status = 0;
  // A signal can interrupt the wait while the tool still runs; EINTR therefore waits again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw ToolError("waiting for " + argv[0] + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // Without WUNTRACED, waitpid reports only ended children, so one that did not exit was killed by
  // a signal.
  std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  throw ToolError(argv[0] + " failed (" + how + ")");
}

// The kernel's link names the running file however it was started; argv0 made absolute is only the
// fallback.
std::string SelfPath(const char* argv0) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self.string();
  return argv0 ? fs::absolute(argv0, error).string() : "";
}

#endif

}  // namespace onefile
