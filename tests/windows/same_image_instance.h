// A second, idle instance of the running test executable, started under any spelling of
// its path: what a parent instance looks like to the detection of library mode.
#pragma once

#include <windows.h>

#include <string>

namespace same_image {

// Set in the environment of an idle instance: the name of the event that ends it. The
// instance sets the event of that name with "_ready" appended once it runs.
constexpr wchar_t kReleaseVariable[] = L"ONEFILE_TEST_IDLE_RELEASE";

// An idle instance waits at most this long, so a failed test leaves no process behind.
constexpr DWORD kIdleLimitMs = 120000;

// Runs before GoogleTest's main: an idle instance only waits and never runs a test.
inline const bool kIdleInstanceChecked = [] {
  wchar_t name[256];
  if (GetEnvironmentVariableW(kReleaseVariable, name, 256) != 0) {
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, name);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(name) + L"_ready").c_str());
    if (ready != nullptr) SetEvent(ready);
    if (release != nullptr) WaitForSingleObject(release, kIdleLimitMs);
    ExitProcess(0);
  }
  return true;
}();

// Starts image (any executable built with this header) as an idle instance and waits
// until it runs: before that, its image path cannot be read from outside (API oddity:
// Wine fails K32GetModuleFileNameExW on a process whose loader has not run yet). The
// instance ends when the object goes. pid() is 0 when the start failed.
class IdleInstance {
 public:
  explicit IdleInstance(const std::wstring& image) {
    static int counter = 0;
    std::wstring name = L"onefile_idle_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    release_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (name + L"_ready").c_str());
    SetEnvironmentVariableW(kReleaseVariable, name.c_str());
    std::wstring line = L"\"" + image + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, /* bInheritHandles */ FALSE,
                       DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
      HANDLE either[2] = {ready, process_};
      if (WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0) pid_ = process.dwProcessId;
    }
    CloseHandle(ready);
    SetEnvironmentVariableW(kReleaseVariable, nullptr);
  }
  ~IdleInstance() { Stop(); }
  IdleInstance(const IdleInstance&) = delete;
  IdleInstance& operator=(const IdleInstance&) = delete;

  DWORD pid() const { return pid_; }

  // Ends the instance and waits until it is gone.
  void Stop() {
    if (process_ != nullptr) {
      SetEvent(release_);
      if (WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      CloseHandle(process_);
      process_ = nullptr;
    }
    if (release_ != nullptr) {
      CloseHandle(release_);
      release_ = nullptr;
    }
  }

 private:
  HANDLE release_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace same_image
