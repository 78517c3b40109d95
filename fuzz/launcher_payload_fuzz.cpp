// The launcher's payload reader and extraction on any stored payload, in parent mode and
// in library mode, checked against what must hold whatever the bytes:
// - nothing is made or opened outside the target directory, and no path below it has a
//   level that Win32 would read as something else (".", "..", a stream, an empty or
//   trimmed level);
// - a run that finishes read exactly one zstd frame followed by the 9-byte trailer, and
//   an archive that ends with its end marker at the frame's end, every entry written;
// - a run that ends with the decode error after making the target directory deletes it,
//   unless the payload is one intact frame whose archive merely asks for more.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/payload_reference.h"
#include "fuzz/shim/launcher_shim.h"
#include "payload/extract.h"
#include "payload/reader.h"

namespace {

const wchar_t kTarget[] = L"C:\\t\\onefile_1";
const char16_t kTargetUnits[] = u"C:\\t\\onefile_1";

[[noreturn]] void fault(const char *what)
{
    fuzz::Found(what);
}

// Windows opens these as devices, also with an extension.
bool is_device(const std::u16string &level)
{
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                           "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
                                           "LPT6", "LPT7", "LPT8", "LPT9"};
    std::u16string stem = level.substr(0, level.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    for (const char *device : kDevices) {
        size_t n = strlen(device);
        if (stem.size() != n) continue;
        size_t i = 0;
        while (i < n && (stem[i] == (char16_t)device[i] || (device[i] >= 'A' && stem[i] == (char16_t)(device[i] + 32)))) i++;
        if (i == n) return true;
    }
    return false;
}

bool level_is_plain(const std::u16string &level)
{
    if (level.empty() || level == u"." || level == u".." || is_device(level)) return false;
    for (char16_t unit : level) {
        if (unit < 0x20 || unit == u':' || unit == u'/') return false;
    }
    return level.back() != u'.' && level.back() != u' ';
}

// The target itself, or a path below it whose every level is plain.
bool inside_target(const std::u16string &path, bool target_allowed)
{
    std::u16string target(kTargetUnits);
    if (path == target) return target_allowed;
    if (path.compare(0, target.size(), target) != 0 || path.size() <= target.size() ||
        path[target.size()] != u'\\') {
        return false;
    }
    size_t start = target.size() + 1;
    for (;;) {
        size_t end = path.find(u'\\', start);
        if (!level_is_plain(path.substr(start, end == std::u16string::npos ? end : end - start))) return false;
        if (end == std::u16string::npos) return true;
        start = end + 1;
    }
}

bool deleted_target()
{
    for (const shim::Event &event : shim::events) {
        if (event.kind == shim::Event::kDeleteTarget) return true;
    }
    return false;
}

bool made_target()
{
    for (const shim::Event &event : shim::events) {
        if (event.kind == shim::Event::kMakeTarget) return true;
    }
    return false;
}

void start_run(const uint8_t *data, size_t size)
{
    shim::reset();
    shim::set_payload(data, size);
    for (int i = 0; i < created_directory_count; i++) free(created_directories[i]);
    created_directory_count = 0;
    main_entry_path[0] = 0;
}

void parent_mode(const uint8_t *data, size_t size, const fuzz::PayloadReference &reference)
{
    start_run(data, size);
    bool finished = false;
    std::string message;
    try {
        open_payload();
        extract_payload(kTarget);
        finished = true;
    } catch (const shim::LauncherExit &exit) {
        message = exit.message;
    }
    close_payload();
    size_t opened = 0;
    for (const shim::Event &event : shim::events) {
        bool is_target = event.kind == shim::Event::kMakeTarget;
        if (event.kind == shim::Event::kDeleteTarget) continue;
        if (event.kind == shim::Event::kOpenFile) opened++;
        // Folders above the target are the launcher's own business (the profile folder
        // and a bare drive are never asked for); below it, only plain levels.
        if (event.kind == shim::Event::kMakeDirectory &&
            std::u16string(kTargetUnits).compare(0, event.path.size(), event.path) == 0) {
            continue;
        }
        if (!inside_target(event.path, is_target)) fault("a path outside the target directory or not plain");
    }
    if (reference.too_large) return;
    if (finished) {
        if (!reference.one_frame_then_trailer) fault("finished on a payload that is not one frame and the trailer");
        if (!reference.archive_whole) fault("finished on an archive that does not end at its end marker");
        if (opened != reference.names.size() || shim::bytes_written != reference.content_bytes) {
            fault("finished without writing every entry");
        }
    }
    if (message == "Error, couldn't decode attached data." && made_target() && !deleted_target() &&
        !reference.one_frame_then_trailer) {
        fault("a damaged payload's target directory stays");
    }
}

void library_mode(const uint8_t *data, size_t size)
{
    start_run(data, size);
    try {
        open_payload();
        read_main_entry_path(kTarget);
        std::u16string path;
        for (const wchar_t *unit = main_entry_path; *unit != 0; unit++) path.push_back((char16_t)*unit);
        if (!inside_target(path, false)) fault("library mode's main entry outside the target directory");
    } catch (const shim::LauncherExit &) {
    }
    if (!shim::events.empty()) fault("library mode made or opened something");
    close_payload();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::PayloadReference reference = fuzz::ReferenceOf(data, size);
    parent_mode(data, size, reference);
    library_mode(data, size);
    return 0;
}
