// The shim's side of the launcher's payload code on the host: Win32 calls that record
// what they were asked (the system-call seam's host rows, base/system_call_list.h), a
// fixed profile folder, and the target directory calls as the launcher's target/ offers
// them. The payload code returns its failures; only abnormal
// termination, which it must never reach, is a finding here.
#include "fuzz/shim/launcher_shim.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <atomic>

#include "base/fatal.h"
#include "fuzz/finding.h"
#include "base/image_descriptor.h"
#include "paths/path_spec.h"
#include "target/deletion/cleanup_gate.h"
#include "target/cached/durable_files.h"
#include "target/run_folder/target_directory.h"
#include "target/deletion/sweep.h"

namespace shim {

std::vector<Event> events;
uint64_t bytes_written;
static const uint8_t *payload_data;
static size_t payload_size;

void set_payload(const uint8_t *data, size_t size)
{
    payload_data = data;
    payload_size = size;
}

static std::u16string units_of(const wchar_t *text)
{
    std::u16string out;
    for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

void reset()
{
    events.clear();
    bytes_written = 0;
    target_writes_stopped.store(false);
}

}  // namespace shim

extern "C" {

size_t shim_wcslen(const wchar_t *text)
{
    size_t n = 0;
    while (text[n] != 0) n++;
    return n;
}

size_t shim_wcsnlen(const wchar_t *text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n] != 0) n++;
    return n;
}

int shim_wcscmp(const wchar_t *a, const wchar_t *b)
{
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return (int)(uint16_t)*a - (int)(uint16_t)*b;
}

wchar_t *shim_wcsdup(const wchar_t *text)
{
    size_t bytes = (shim_wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t *copy = (wchar_t *)malloc(bytes);
    if (copy != NULL) memcpy(copy, text, bytes);
    return copy;
}

}  // extern "C"

static DWORD last_error;
static int open_files;

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    shim::events.push_back({shim::Event::kMakeDirectory, shim::units_of(path)});
    last_error = 0;
    return TRUE;
}

HANDLE CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    shim::events.push_back({shim::Event::kOpenFile, shim::units_of(path)});
    open_files++;
    return (HANDLE)(intptr_t)(0x1000 + open_files);
}

BOOL WriteFile(HANDLE, LPCVOID, DWORD size, LPDWORD written, LPOVERLAPPED)
{
    shim::bytes_written += size;
    *written = size;
    return TRUE;
}

BOOL CloseHandle(HANDLE) { return TRUE; }

DWORD GetLastError(void) { return last_error; }
void SetLastError(DWORD error) { last_error = error; }
// The shim's writes never fail, so the retry after a full disk that repositions the
// file never comes; a position change is accepted and has nothing to move.
BOOL SetFilePointerEx(HANDLE, LARGE_INTEGER, LARGE_INTEGER *, DWORD) { return TRUE; }
void Sleep(DWORD) {}

// --- base/fatal.h: a bound that overflows (a bounded copy), which the payload code
// checks before it copies; nothing else of fatal.h is called.
void terminate_abnormally(void) { fuzz::Found("abnormal termination"); }

// --- base/image_descriptor.h
const unsigned char *image_payload(void) { return shim::payload_data; }
uint64_t image_payload_size(void) { return shim::payload_size; }

// --- paths/path_spec.h: only "{HOME}" is ever asked for.
bool expand_path_spec(wchar_t *buffer, const wchar_t *, size_t capacity)
{
    static const wchar_t home[] = L"C:\\Users\\fuzz";
    if (capacity < sizeof home / sizeof home[0]) return false;
    memcpy(buffer, home, sizeof home);
    return true;
}

// --- target/run_folder/target_directory.h
std::atomic<bool> target_writes_stopped(false);

struct run_status create_target_directory(const wchar_t *folder, struct made_folder *made)
{
    shim::events.push_back({shim::Event::kMakeTarget, shim::units_of(folder)});
    size_t n = shim_wcslen(folder);
    memcpy(made->path, folder, (n + 1) * sizeof(wchar_t));
    made->made.store(true);
    return run_ok();
}

// --- target/cached/durable_files.h: the parent's way, closed at once.
void finish_written_file(HANDLE file) { CloseHandle(file); }

bool begin_target_write(void) { return true; }
void end_target_write(void) {}
void wait_for_target_cleanups(void) {}

// No sweep runs beside a fuzzed unpack: a full disk cannot be helped by waiting.
bool wait_for_sweep_once(void) { return false; }
