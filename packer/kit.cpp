// Kit lookup and the packer's own path.
#include "packer/kit.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <fstream>
#include <optional>

#include "packer/errors.h"
#include "packer/files.h"

namespace onefile {
namespace fs = std::filesystem;
namespace {

// An unset variable comes back as the empty string, so FindKit treats unset and empty alike and
// goes on to the next place.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Asks only whether the three files exist; what the template holds is checked later by
// ParseLauncherTemplate.
bool Complete(const Kit& kit) {
  for (const fs::path& file : {kit.launcher_template, kit.resources / "app.manifest", kit.resources / "default-icon.ico"}) {
    if (!fs::is_regular_file(file)) return false;
  }
  return true;
}

// Only joins paths and never touches the disk, so callers must run Complete on the result.
Kit InstalledLayout(const fs::path& prefix, const std::string& origin) {
  fs::path lib = prefix / "lib" / "onefile";
  Kit kit;
  kit.launcher_template = lib / "onefile-launcher-template.exe";
  kit.resources = prefix / "share" / "onefile";
  kit.origin = origin + " " + prefix.string();
  return kit;
}

// The build tree writes kBuildTreeKitFile beside its packer: the template's path on the
// first line, the resources folder on the second. Absent beside an installed packer.
constexpr const char* kBuildTreeKitFile = "onefile-build-kit.txt";

// Nothing unless both lines can be read. Binary mode keeps a carriage return as part of the path,
// so the lines must end in a bare newline.
std::optional<Kit> BuildTreeKit(const fs::path& folder) {
  std::ifstream in(folder / kBuildTreeKitFile, std::ios::binary);
  std::string template_path, resources;
  if (!in || !std::getline(in, template_path) || !std::getline(in, resources)) return std::nullopt;
  Kit kit;
  kit.launcher_template = PathFromUtf8(template_path);
  kit.resources = PathFromUtf8(resources);
  kit.origin = "build tree " + kit.launcher_template.parent_path().parent_path().string();
  return kit;
}

}  // namespace

// A place the user names is final: when it is incomplete the call throws instead of falling
// through, so a mistyped --kit never ends in another kit being used. Only the guessed places below
// are tried in turn.
Kit FindKit(const std::string& kit_dir, const std::string& self_path) {
  std::vector<Kit> candidates;
  if (!kit_dir.empty()) {
    Kit kit = InstalledLayout(PathFromUtf8(kit_dir), "--kit");
    if (!Complete(kit)) throw ToolError("--kit " + kit_dir + " lacks the launcher template or share/onefile pieces");
    return kit;
  }
  if (std::string env = Env("ONEFILE_KIT"); !env.empty()) {
    Kit kit = InstalledLayout(PathFromUtf8(env), "$ONEFILE_KIT");
    if (!Complete(kit)) throw ToolError("$ONEFILE_KIT=" + env + " lacks the launcher template or share/onefile pieces");
    return kit;
  }
  if (!self_path.empty()) {
    // Two steps up from the executable: /opt/x/bin/onefile-pack gives the prefix /opt/x.
    candidates.push_back(InstalledLayout(fs::path(self_path).parent_path().parent_path(), "installation"));
  }
  if (!self_path.empty()) {
    // Added second, so a complete installation wins over the build tree.
    if (std::optional<Kit> kit = BuildTreeKit(fs::path(self_path).parent_path())) candidates.push_back(*kit);
  }
  std::string tried;
  for (const Kit& kit : candidates) {
    if (Complete(kit)) return kit;
    tried += (tried.empty() ? "" : ", ") + kit.origin;
  }
  throw ToolError("cannot find the launcher kit (tried " + (tried.empty() ? std::string("nothing") : tried) +
                  "); give --kit DIR or set ONEFILE_KIT");
}

// Asks the system first, because argv0 may be a bare name that the shell found through PATH. The
// empty string, for a null argv0, makes FindKit skip both guessed places.
std::string SelfPath(const char* argv0) {
  std::error_code error;
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and the buffer's size returned, so only a smaller length is
    // a whole path. Otherwise the buffer doubles: 260, 520, 1040. Zero means failure and leads to
    // the argv0 fallback.
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    if (length < buffer.size()) return fs::path(buffer.substr(0, length)).string();
    buffer.resize(buffer.size() * 2);
  }
#else
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self.string();
#endif
  return argv0 ? fs::absolute(argv0, error).string() : "";
}

}  // namespace onefile
