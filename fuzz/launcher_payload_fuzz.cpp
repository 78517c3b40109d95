// The launcher's payload reader and extraction on any stored payload, in parent mode and
// in library mode, checked against what must hold whatever the bytes:
// - nothing is made or opened outside the target directory, and no path below it has a
//   level that Win32 would read as something else (".", "..", a stream, an empty or
//   trimmed level);
// - a run that finishes read exactly one zstd frame followed by the 9-byte trailer, and
//   an archive that ends with its end marker at the frame's end, every entry written;
// - a run that fails on the payload's bytes fails as damage (whose folder the run's
//   failure path deletes), unless the payload is one intact frame whose archive merely
//   asks for more; and it never reaches abnormal termination.
// The reader and the extraction are called directly: they return their failures.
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

// What one run of the payload code works with, fresh for every run.
struct Run {
    payload_reader reader{};
    made_folder made{};
    wchar_t main_entry_path[WIDE_PATH_CAPACITY] = {};
    extraction walk;
};

// Static, as the launcher's: the extraction's buffers are large.
Run run;

void start_run(const uint8_t *data, size_t size)
{
    shim::reset();
    shim::set_payload(data, size);
    for (int i = 0; i < run.walk.cache.count; i++) free(run.walk.cache.directories[i]);
    run.walk.cache.count = 0;
    close_payload(&run.reader);
    run.reader.started.store(false);
    run.made.made.store(false);
    run.made.path[0] = 0;
}

// The failures the payload's bytes may cause: every other one is the system's (a file
// that cannot be opened or written, which the shim never refuses) or the run's own.
bool payload_failure(run_status_kind kind)
{
    return kind == RUN_STATUS_NO_HEADER || kind == RUN_STATUS_DAMAGED || kind == RUN_STATUS_CUT_SHORT ||
           kind == RUN_STATUS_NO_FILES || kind == RUN_STATUS_PATH_TOO_LONG;
}

void parent_mode(const uint8_t *data, size_t size, const fuzz::PayloadReference &reference)
{
    start_run(data, size);
    run_status status = open_payload(&run.reader);
    if (run_status_ok(status)) {
        start_extraction(&run.walk, &run.reader, kTarget, &run.made, run.main_entry_path);
        status = extract_payload(&run.walk);
    }
    close_payload(&run.reader);
    bool finished = run_status_ok(status);
    if (!finished && !payload_failure(status.kind)) fault("a failure the payload cannot cause");
    size_t opened = 0;
    for (const shim::Event &event : shim::events) {
        bool is_target = event.kind == shim::Event::kMakeTarget;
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
    if (status.kind == RUN_STATUS_CUT_SHORT && !reference.one_frame_then_trailer) {
        fault("a damaged payload taken for an intact frame cut short");
    }
}

void library_mode(const uint8_t *data, size_t size)
{
    start_run(data, size);
    run_status status = open_payload(&run.reader);
    if (run_status_ok(status)) {
        start_extraction(&run.walk, &run.reader, kTarget, &run.made, run.main_entry_path);
        status = read_main_entry_path(&run.walk);
    }
    if (run_status_ok(status)) {
        std::u16string path;
        for (const wchar_t *unit = run.main_entry_path; *unit != 0; unit++) path.push_back((char16_t)*unit);
        if (!inside_target(path, false)) fault("library mode's main entry outside the target directory");
    } else if (!payload_failure(status.kind)) {
        fault("a failure the payload cannot cause");
    }
    if (!shim::events.empty()) fault("library mode made or opened something");
    close_payload(&run.reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::PayloadReference reference = fuzz::ReferenceOf(data, size);
    parent_mode(data, size, reference);
    library_mode(data, size);
    return 0;
}
