// File extraction and the directory cache.
#include "payload/extract.h"
#include "base/system_calls.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "base/entry_name_rules.h"
#include "base/wide_copy.h"
#include "base/x86_unfilter.h"
#include "paths/path_spec.h"
#include "payload/reader.h"
#include "target/deletion/cleanup_gate.h"
#include "target/cached/durable_files.h"
#include "target/deletion/sweep.h"

void start_extraction(struct extraction *extraction, struct payload_reader *reader, const wchar_t *folder,
                      struct made_folder *made, wchar_t *main_entry_path)
{
    extraction->reader = reader;
    extraction->folder = folder;
    extraction->made = made;
    extraction->main_entry_path = main_entry_path;
    extraction->main_entry_path[0] = L'\0';
    extraction->after_folder_made = NULL;
    extraction->context = NULL;
}

// Appends a heap copy of directory while cache has room; a copy that cannot be made
// simply leaves the directory unremembered.
static void append_directory_copy(struct directory_cache *cache, const wchar_t *directory)
{
    if (cache->count >= CREATED_DIRECTORIES_CAPACITY) {
        return;
    }
    wchar_t *copy = SYS(_wcsdup)(directory);
    if (copy == NULL) {
        return;
    }
    cache->directories[cache->count++] = copy;
}

// Remembers directory as existing. The profile folder's copy must come first: while it
// is missing (its copy failed), nothing else may take the first place, and the next
// seeding tries the profile folder again.
static void remember_directory(struct directory_cache *cache, const wchar_t *directory)
{
    if (cache->count == 0) {
        return;
    }
    append_directory_copy(cache, directory);
}

// False when "{HOME}" cannot be expanded; nothing is cached then.
static bool seed_directory_cache(struct directory_cache *cache)
{
    if (cache->count != 0) {
        return true;
    }
    wchar_t home[WIDE_PATH_CAPACITY];
    if (!expand_path_spec(home, L"{HOME}", WIDE_PATH_CAPACITY)) {
        return false;
    }
    append_directory_copy(cache, home);
    return true;
}

static bool is_cached(const struct directory_cache *cache, const wchar_t *directory)
{
    for (int i = 0; i < cache->count; i++) {
        if (wcscmp(cache->directories[i], directory) == 0) {
            return true;
        }
    }
    return false;
}

static bool is_bare_drive(const wchar_t *directory)
{
    return directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0';
}

bool create_directory_cached(struct directory_cache *cache, const wchar_t *directory)
{
    seed_directory_cache(cache);
    if (is_cached(cache, directory) || is_bare_drive(directory)) {
        return true;
    }
    // A clean-up has begun: a folder made now could appear behind its walk.
    if (target_writes_stopped.load()) {
        return false;
    }
    if (!SYS(CreateDirectoryW)(directory, /* lpSecurityAttributes */ NULL) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    remember_directory(cache, directory);
    return true;
}

bool create_parent_directories(struct directory_cache *cache, const wchar_t *path)
{
    wchar_t parent[WIDE_PATH_CAPACITY];
    bounded_wide_copy(parent, WIDE_PATH_CAPACITY, path);
    wchar_t *last = NULL;
    for (size_t i = wcslen(parent); i > 1; i--) {
        if (parent[i - 1] == L'\\') {
            last = parent + i - 1;
            break;
        }
    }
    if (last == NULL) {
        return true;
    }
    *last = L'\0';
    if (create_directory_cached(cache, parent)) {
        return true;
    }
    create_parent_directories(cache, parent);
    return create_directory_cached(cache, parent);
}

// The folder, made where the first entry is known, and remembered as existing; the
// profile folder leads the cache (its expansion failing is the spec failure), and the
// run's folder-made step follows.
static struct run_status make_target_directory(struct extraction *extraction)
{
    if (!seed_directory_cache(&extraction->cache)) {
        return run_failed_at(RUN_STATUS_SPEC_FAILED, L"{HOME}");
    }
    struct run_status status = create_target_directory(extraction->folder, extraction->made);
    if (!run_status_ok(status)) {
        return status;
    }
    remember_directory(&extraction->cache, extraction->folder);
    if (extraction->after_folder_made != NULL) {
        return extraction->after_folder_made(extraction->context);
    }
    return run_ok();
}

// Reads the next name into entry_name. A name that breaks the entry name rule (one too
// long for the buffer included) is refused as damage before anything is made for it:
// joined to the target directory it could name a place outside it, a stream, a device.
static struct run_status read_entry_name(struct extraction *extraction)
{
    wchar_t *name = extraction->entry_name;
    size_t length = 0;
    for (;;) {
        uint16_t unit = 0;
        struct run_status status = read_payload(extraction->reader, &unit, sizeof unit);
        if (!run_status_ok(status)) {
            return status;
        }
        if (unit == 0) {
            break;
        }
        if (length >= ENTRY_NAME_MAX_UNITS) {
            return run_failed(RUN_STATUS_DAMAGED);
        }
        name[length++] = (wchar_t)unit;
    }
    name[length] = L'\0';
    if (length > 0 && check_entry_name(name, length).fault != ENTRY_NAME_FINE) {
        return run_failed(RUN_STATUS_DAMAGED);
    }
    return run_ok();
}

// The size and, in a payload that has them, the x86 layout (one this launcher does not
// know is damage).
static struct run_status read_entry_size(struct extraction *extraction, uint64_t *size, unsigned *layout)
{
    unsigned char bytes[8];
    struct run_status status = read_payload(extraction->reader, bytes, sizeof bytes);
    *size = 0;
    for (int i = 7; i >= 0; i--) {
        *size = (*size << 8) | bytes[i];
    }
    *layout = X86_LAYOUT_IN_PLACE;
    if (run_status_ok(status) && extraction->reader->x86_layouts) {
        *layout = (unsigned)(*size >> ENTRY_LAYOUT_SHIFT);
        *size &= ENTRY_SIZE_MASK;
        if (*layout != X86_LAYOUT_IN_PLACE && *layout != X86_LAYOUT_SPLIT) {
            return run_failed(RUN_STATUS_DAMAGED);
        }
    }
    return status;
}

// A disk full of what a killed run left: the sweep, started with this run's folder, may
// be freeing it right now. Once it has ended, the chunk is written once more at its
// offset in the file (at). False, with the write's error as the last error, when that
// cannot help or fails too.
// API oddity: under Wine 8 the count and the file position a write leaves when the disk
// fills do not agree (measured: writing the rest after the reported count at the
// position left the file short by that count); so the whole chunk is written again at
// its own offset.
static bool chunk_written_after_sweep(HANDLE file, const unsigned char *bytes, uint64_t at, DWORD length)
{
    DWORD error = GetLastError();
    if ((error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL) || !wait_for_sweep_once()) {
        SetLastError(error);
        return false;
    }
    LARGE_INTEGER offset;
    offset.QuadPart = (LONGLONG)at;
    DWORD written = 0;
    return SYS(SetFilePointerEx)(file, offset, /* lpNewFilePointer */ NULL, FILE_BEGIN) &&
           SYS(WriteFile)(file, bytes, length, &written, /* lpOverlapped */ NULL) && written == length;
}

// Writes length bytes at file_offset.
static struct run_status write_chunk(HANDLE file, const unsigned char *bytes, DWORD length, uint64_t file_offset)
{
    DWORD written = 0;
    if (length > 0 && !SYS(WriteFile)(file, bytes, length, &written, /* lpOverlapped */ NULL) &&
        !chunk_written_after_sweep(file, bytes, file_offset, length)) {
        return run_failed_with_code(RUN_STATUS_WRITE_FAILED, GetLastError());
    }
    return run_ok();
}

// A split x86 image: its stored bytes pass through copy_buffer, the image's through
// split_buffer, which is written only once full (or at the end): a step fills it from
// one input chunk only in part, and writes are the costly calls under Wine (measured:
// two writes a chunk made a 105 MB program's unpack 1.55 times the unfiltered one's).
// Damage is RUN_STATUS_DAMAGED; the targets' block is the one allocation.
static struct run_status write_split_content(struct extraction *extraction, HANDLE file, uint64_t size)
{
    struct x86_unsplit_state *state = &extraction->unsplit_state;
    unsigned char *buffer = extraction->copy_buffer;
    unsigned char *out = extraction->split_buffer;
    x86_unsplit_begin(state, size);
    uint64_t remaining = x86_split_stored_size(size);
    size_t carry = 0, filled = 0;
    uint64_t file_offset = 0;
    struct run_status status = run_ok();
    enum x86_unsplit_result result = X86_UNSPLIT_FINE;
    while (remaining > 0 && result == X86_UNSPLIT_FINE && run_status_ok(status)) {
        DWORD chunk = remaining < COPY_BUFFER_SIZE ? (DWORD)remaining : COPY_BUFFER_SIZE;
        status = read_payload(extraction->reader, buffer + carry, chunk);
        size_t count = carry + chunk, at = 0;
        while (run_status_ok(status)) {
            if (sizeof extraction->split_buffer - filled < X86_UNSPLIT_OUTPUT_MIN) {
                status = write_chunk(file, out, (DWORD)filled, file_offset);
                file_offset += filled;
                filled = 0;
                continue;
            }
            size_t consumed = 0, produced = 0;
            result = x86_unsplit_step(state, buffer + at, count - at, &consumed, out + filled,
                                      sizeof extraction->split_buffer - filled, &produced);
            if (result != X86_UNSPLIT_FINE) {
                break;
            }
            filled += produced;
            at += consumed;
            if (consumed == 0 && produced == 0) {
                break;
            }
        }
        carry = count - at;
        memmove(buffer, buffer + at, carry);
        remaining -= chunk;
    }
    if (run_status_ok(status) && result == X86_UNSPLIT_FINE) {
        status = write_chunk(file, out, (DWORD)filled, file_offset);
    }
    bool complete = x86_unsplit_complete(state);
    x86_unsplit_end(state);
    if (!run_status_ok(status)) {
        return status;
    }
    if (result == X86_UNSPLIT_NO_MEMORY) {
        return run_failed(RUN_STATUS_NO_MEMORY);
    }
    return complete ? run_ok() : run_failed(RUN_STATUS_DAMAGED);
}

// The file's content from the reader; the caller closes the file whatever comes back
// (a folder that must be deleted after a failure is kept by an open file).
static struct run_status write_entry_content(struct extraction *extraction, HANDLE file, uint64_t remaining)
{
    unsigned char *buffer = extraction->copy_buffer;
    bool filtered = extraction->reader->x86_filtered;
    // Bytes of a branch that the x86 reverse could not finish before the chunk's end;
    // they lead the next chunk and are written with it.
    size_t carry = 0;
    // Where the next chunk goes in the file.
    uint64_t file_offset = 0;
    if (filtered) {
        x86_unfilter_begin(&extraction->unfilter_state, remaining,
                           /* first_form */ !extraction->reader->x86_layouts);
    }
    while (remaining > 0) {
        DWORD chunk = remaining < COPY_BUFFER_SIZE ? (DWORD)remaining : COPY_BUFFER_SIZE;
        struct run_status status = read_payload(extraction->reader, buffer + carry, chunk);
        if (!run_status_ok(status)) {
            return status;
        }
        DWORD length = chunk;
        if (filtered) {
            size_t count = carry + chunk;
            length = (DWORD)x86_unfilter_chunk(&extraction->unfilter_state, buffer, count);
            carry = count - length;
        }
        status = write_chunk(file, buffer, length, file_offset);
        if (!run_status_ok(status)) {
            return status;
        }
        memmove(buffer, buffer + length, carry);
        file_offset += length;
        remaining -= chunk;
    }
    return run_ok();
}

// A clean-up has begun: this entry and all later ones stay unwritten. The deletion in
// progress is let finish first, since the run's end ends every other thread. Before the
// first entry no file was tried, so none is named.
static struct run_status stop_for_cleanup(struct extraction *extraction, bool first)
{
    end_target_write();
    wait_for_target_cleanups();
    if (first) {
        return run_failed(RUN_STATUS_STOPPED);
    }
    return run_failed_at(RUN_STATUS_OPEN_FAILED, extraction->entry_path);
}

// Reads the next entry's name and forms its path below folder in entry_path; the first
// one also goes to main_entry_path. *more is false at the end marker, once the frame has
// been verified; an archive that ended without any entry is RUN_STATUS_NO_FILES there.
static struct run_status next_entry(struct extraction *extraction, bool *more)
{
    *more = false;
    struct run_status status = read_entry_name(extraction);
    if (!run_status_ok(status)) {
        return status;
    }
    if (extraction->entry_name[0] == L'\0') {
        // A damaged frame can end the archive early or anywhere; it is reported as
        // damage, and nothing written from it stays. Bytes after the end marker would
        // be an archive the packer never writes.
        status = verify_payload_end(extraction->reader);
        if (!run_status_ok(status)) {
            return status;
        }
        if (extraction->main_entry_path[0] == L'\0') {
            // An instance without a main entry must never go on to start another.
            return run_failed(RUN_STATUS_NO_FILES);
        }
        return run_ok();
    }
    // Checked before it is formed: a payload may name an entry too long for the path.
    if (wcslen(extraction->folder) + 1 + wcslen(extraction->entry_name) >= WIDE_PATH_CAPACITY) {
        return run_failed(RUN_STATUS_PATH_TOO_LONG);
    }
    bounded_wide_copy(extraction->entry_path, WIDE_PATH_CAPACITY, extraction->folder);
    bounded_wide_append(extraction->entry_path, WIDE_PATH_CAPACITY, L"\\");
    bounded_wide_append(extraction->entry_path, WIDE_PATH_CAPACITY, extraction->entry_name);
    if (extraction->main_entry_path[0] == L'\0') {
        bounded_wide_copy(extraction->main_entry_path, WIDE_PATH_CAPACITY, extraction->entry_path);
    }
    *more = true;
    return run_ok();
}

struct run_status read_main_entry_path(struct extraction *extraction)
{
    bool more = false;
    return next_entry(extraction, &more);
}

// One entry, from its size to its closed file.
static struct run_status extract_entry(struct extraction *extraction, bool first)
{
    if (first) {
        // Made here, not earlier, so an archive without entries leaves no folder.
        struct run_status status = make_target_directory(extraction);
        if (!run_status_ok(status)) {
            return status;
        }
    }
    uint64_t size = 0;
    unsigned layout = X86_LAYOUT_IN_PLACE;
    struct run_status status = read_entry_size(extraction, &size, &layout);
    if (!run_status_ok(status)) {
        return status;
    }
    create_parent_directories(&extraction->cache, extraction->entry_path);
    if (target_writes_stopped.load()) {
        return stop_for_cleanup(extraction, /* first */ false);
    }
    HANDLE file = SYS(CreateFileW)(extraction->entry_path,
                              GENERIC_WRITE,
                              FILE_SHARE_WRITE,
                              /* lpSecurityAttributes */ NULL,
                              CREATE_ALWAYS,
                              /* dwFlagsAndAttributes */ 0,
                              /* hTemplateFile */ NULL);
    if (file == INVALID_HANDLE_VALUE) {
        // A damaged name is reported as damage, not as the name it became.
        status = verify_payload_frame(extraction->reader);
        if (!run_status_ok(status)) {
            return status;
        }
        return run_failed_at(RUN_STATUS_OPEN_FAILED, extraction->entry_path);
    }
    status = layout == X86_LAYOUT_SPLIT ? write_split_content(extraction, file, size)
                                        : write_entry_content(extraction, file, size);
    if (!run_status_ok(status)) {
        // The folder may be deleted next, and an open file would keep it.
        SYS(CloseHandle)(file);
        return status;
    }
    finish_written_file(file);
    end_target_write();
    return run_ok();
}

struct run_status extract_payload(struct extraction *extraction)
{
    for (;;) {
        bool first = extraction->main_entry_path[0] == L'\0';
        bool more = false;
        struct run_status status = next_entry(extraction, &more);
        if (!run_status_ok(status) || !more) {
            return status;
        }
        if (!begin_target_write()) {
            return stop_for_cleanup(extraction, first);
        }
        status = extract_entry(extraction, first);
        if (!run_status_ok(status)) {
            // The failing entry writes nothing more: a clean-up waits for no entry now.
            end_target_write();
            return status;
        }
    }
}
