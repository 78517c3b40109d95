// File extraction and the directory cache.
#include "payload/extract.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "base/entry_name_rules.h"
#include "base/fatal.h"
#include "base/wide_copy.h"
#include "base/x86_unfilter.h"
#include "paths/path_spec.h"
#include "payload/reader.h"
#include "target/cleanup_gate.h"
#include "target/durable_files.h"
#include "target/sweep.h"
#include "target/target_directory.h"

wchar_t entry_name[ENTRY_NAME_CAPACITY];
wchar_t entry_path[WIDE_PATH_CAPACITY];
wchar_t *created_directories[CREATED_DIRECTORIES_CAPACITY];
int created_directory_count;
wchar_t main_entry_path[WIDE_PATH_CAPACITY];

static unsigned char copy_buffer[COPY_BUFFER_SIZE + X86_UNFILTER_CARRY_MAX];
static struct x86_unfilter_state unfilter_state;
// A split x86 image's output: what its reverse writes while it reads copy_buffer.
static unsigned char split_buffer[COPY_BUFFER_SIZE];
static struct x86_unsplit_state unsplit_state;

// Appends a heap copy of directory while the cache has room; a copy that cannot be made
// simply leaves the directory unremembered.
static void append_directory_copy(const wchar_t *directory)
{
    if (created_directory_count >= CREATED_DIRECTORIES_CAPACITY) {
        return;
    }
    wchar_t *copy = _wcsdup(directory);
    if (copy == NULL) {
        return;
    }
    created_directories[created_directory_count++] = copy;
}

// Remembers directory as existing. The profile folder's copy must come first: while it
// is missing (its copy failed), nothing else may take the first place, and the next
// seeding tries the profile folder again.
static void remember_directory(const wchar_t *directory)
{
    if (created_directory_count == 0) {
        return;
    }
    append_directory_copy(directory);
}

static void seed_directory_cache(void)
{
    if (created_directory_count != 0) {
        return;
    }
    wchar_t home[WIDE_PATH_CAPACITY];
    if (!expand_path_spec(home, L"{HOME}", WIDE_PATH_CAPACITY)) {
        report_spec_failure_and_abort(L"{HOME}");
    }
    append_directory_copy(home);
}

static bool is_cached(const wchar_t *directory)
{
    for (int i = 0; i < created_directory_count; i++) {
        if (wcscmp(created_directories[i], directory) == 0) {
            return true;
        }
    }
    return false;
}

static bool is_bare_drive(const wchar_t *directory)
{
    return directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0';
}

bool create_directory_cached(const wchar_t *directory)
{
    seed_directory_cache();
    if (is_cached(directory) || is_bare_drive(directory)) {
        return true;
    }
    // A clean-up has begun: a folder made now could appear behind its walk.
    if (target_writes_stopped.load()) {
        return false;
    }
    if (!CreateDirectoryW(directory, /* lpSecurityAttributes */ NULL) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    remember_directory(directory);
    return true;
}

bool create_parent_directories(const wchar_t *path)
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
    if (create_directory_cached(parent)) {
        return true;
    }
    create_parent_directories(parent);
    return create_directory_cached(parent);
}

// The folder, made where the first entry is known, and remembered as existing; the
// profile folder leads the cache (its expansion may end the process).
static void make_target_directory(const wchar_t *folder)
{
    seed_directory_cache();
    create_target_directory(folder);
    remember_directory(folder);
}

// Reads the next name into entry_name. A name that breaks the entry name rule (one too
// long for the buffer included) is refused as damage before anything is made for it:
// joined to the target directory it could name a place outside it, a stream, a device.
static void read_entry_name(void)
{
    size_t length = 0;
    for (;;) {
        uint16_t unit = 0;
        read_payload(&unit, sizeof unit);
        if (unit == 0) {
            break;
        }
        if (length >= ENTRY_NAME_MAX_UNITS) {
            refuse_payload();
        }
        entry_name[length++] = (wchar_t)unit;
    }
    entry_name[length] = L'\0';
    if (length > 0 && check_entry_name(entry_name, length).fault != ENTRY_NAME_FINE) {
        refuse_payload();
    }
}

// The size and, in a payload that has them, the x86 layout (one this launcher does not
// know is damage).
static uint64_t read_entry_size(unsigned *layout)
{
    unsigned char bytes[8];
    read_payload(bytes, sizeof bytes);
    uint64_t size = 0;
    for (int i = 7; i >= 0; i--) {
        size = (size << 8) | bytes[i];
    }
    *layout = X86_LAYOUT_IN_PLACE;
    if (payload_x86_layouts) {
        *layout = (unsigned)(size >> ENTRY_LAYOUT_SHIFT);
        size &= ENTRY_SIZE_MASK;
        if (*layout != X86_LAYOUT_IN_PLACE && *layout != X86_LAYOUT_SPLIT) {
            refuse_payload();
        }
    }
    return size;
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
    return SetFilePointerEx(file, offset, /* lpNewFilePointer */ NULL, FILE_BEGIN) &&
           WriteFile(file, bytes, length, &written, /* lpOverlapped */ NULL) && written == length;
}

// Writes length bytes at file_offset; a failure ends the process.
static void write_chunk(HANDLE file, const unsigned char *bytes, DWORD length, uint64_t file_offset)
{
    DWORD written = 0;
    if (length > 0 && !WriteFile(file, bytes, length, &written, /* lpOverlapped */ NULL) &&
        !chunk_written_after_sweep(file, bytes, file_offset, length)) {
        DWORD error = GetLastError();
        // Cached mode deletes its unfinished folder on the way out; an open file would
        // keep it.
        CloseHandle(file);
        report_system_error_and_exit("Error, couldn't unpack file to target path.", error);
    }
}

// A split x86 image: its stored bytes pass through copy_buffer, the image's through
// split_buffer. Damage ends as damage of the frame; the targets' block is the one
// allocation.
static void write_split_content(HANDLE file, uint64_t size)
{
    x86_unsplit_begin(&unsplit_state, size);
    uint64_t remaining = x86_split_stored_size(size);
    size_t carry = 0;
    uint64_t file_offset = 0;
    enum x86_unsplit_result result = X86_UNSPLIT_FINE;
    while (remaining > 0 && result == X86_UNSPLIT_FINE) {
        DWORD chunk = remaining < COPY_BUFFER_SIZE ? (DWORD)remaining : COPY_BUFFER_SIZE;
        if (!try_read_payload(copy_buffer + carry, chunk)) {
            CloseHandle(file);
            report_payload_read_failure();
        }
        size_t count = carry + chunk, at = 0;
        for (;;) {
            size_t consumed = 0, produced = 0;
            result = x86_unsplit_step(&unsplit_state, copy_buffer + at, count - at, &consumed, split_buffer,
                                      sizeof split_buffer, &produced);
            if (result != X86_UNSPLIT_FINE) {
                break;
            }
            write_chunk(file, split_buffer, (DWORD)produced, file_offset);
            file_offset += produced;
            at += consumed;
            if (consumed == 0 && produced == 0) {
                break;
            }
        }
        carry = count - at;
        memmove(copy_buffer, copy_buffer + at, carry);
        remaining -= chunk;
    }
    bool complete = x86_unsplit_complete(&unsplit_state);
    x86_unsplit_end(&unsplit_state);
    if (result == X86_UNSPLIT_NO_MEMORY) {
        CloseHandle(file);
        report_error_and_exit("Error, couldn't allocate memory.");
    }
    if (!complete) {
        CloseHandle(file);
        refuse_payload();
    }
}

static void write_entry_content(HANDLE file, uint64_t remaining)
{
    // Bytes of a branch that the x86 reverse could not finish before the chunk's end;
    // they lead the next chunk and are written with it.
    size_t carry = 0;
    // Where the next chunk goes in the file.
    uint64_t file_offset = 0;
    if (payload_x86_filtered) {
        x86_unfilter_begin(&unfilter_state, remaining, /* first_form */ !payload_x86_layouts);
    }
    while (remaining > 0) {
        DWORD chunk = remaining < COPY_BUFFER_SIZE ? (DWORD)remaining : COPY_BUFFER_SIZE;
        if (!try_read_payload(copy_buffer + carry, chunk)) {
            // A damaged frame's folder is deleted, and an open file would keep it.
            CloseHandle(file);
            report_payload_read_failure();
        }
        DWORD length = chunk;
        if (payload_x86_filtered) {
            size_t count = carry + chunk;
            length = (DWORD)x86_unfilter_chunk(&unfilter_state, copy_buffer, count);
            carry = count - length;
        }
        write_chunk(file, copy_buffer, length, file_offset);
        memmove(copy_buffer, copy_buffer + length, carry);
        file_offset += length;
        remaining -= chunk;
    }
}

// How long an unpack stopped before its first entry waits for the event that stopped it
// to end the process (the console's default handling follows the handlers at once).
#define EVENT_END_WAIT_MS 1000

// A clean-up has begun: this entry and all later ones stay unwritten. The deletion in
// progress is let finish first, since the exit ends every other thread. Before the first
// entry no file was tried, so none is named: the process ends as the event ends it, or
// after EVENT_END_WAIT_MS with exit code 2 and no message.
[[noreturn]] static void stop_for_cleanup(bool first)
{
    end_target_write();
    wait_for_target_cleanups();
    if (first) {
        Sleep(EVENT_END_WAIT_MS);
        exit(FATAL_EXIT_CODE);
    }
    report_open_failure_and_exit(entry_path);
}

// Reads the next entry's name and forms its path below folder in entry_path; the first
// one also goes to main_entry_path. False at the end marker, once the frame has been
// verified; an archive that ended without any entry ends the process there.
static bool next_entry(const wchar_t *folder)
{
    read_entry_name();
    if (entry_name[0] == L'\0') {
        // A damaged frame can end the archive early or anywhere; it is reported as
        // damage, and nothing written from it stays. Bytes after the end marker would
        // be an archive the packer never writes.
        verify_payload_end();
        if (main_entry_path[0] == L'\0') {
            // An instance without a main entry must never go on to start another.
            report_error_and_exit("Error, attached data holds no files.");
        }
        return false;
    }
    bounded_wide_copy(entry_path, WIDE_PATH_CAPACITY, folder);
    bounded_wide_append(entry_path, WIDE_PATH_CAPACITY, L"\\");
    bounded_wide_append(entry_path, WIDE_PATH_CAPACITY, entry_name);
    if (main_entry_path[0] == L'\0') {
        bounded_wide_copy(main_entry_path, WIDE_PATH_CAPACITY, entry_path);
    }
    return true;
}

void read_main_entry_path(const wchar_t *folder)
{
    next_entry(folder);
}

void extract_payload(const wchar_t *folder)
{
    for (;;) {
        bool first = main_entry_path[0] == L'\0';
        if (!next_entry(folder)) {
            return;
        }
        if (!begin_target_write()) {
            stop_for_cleanup(first);
        }
        if (first) {
            // Made here, not earlier, so an archive without entries leaves no folder.
            make_target_directory(folder);
        }
        unsigned layout = X86_LAYOUT_IN_PLACE;
        uint64_t size = read_entry_size(&layout);
        create_parent_directories(entry_path);
        if (target_writes_stopped.load()) {
            stop_for_cleanup(/* first */ false);
        }
        HANDLE file = CreateFileW(entry_path,
                                  GENERIC_WRITE,
                                  FILE_SHARE_WRITE,
                                  /* lpSecurityAttributes */ NULL,
                                  CREATE_ALWAYS,
                                  /* dwFlagsAndAttributes */ 0,
                                  /* hTemplateFile */ NULL);
        if (file == INVALID_HANDLE_VALUE) {
            // A damaged name is reported as damage, not as the name it became.
            verify_payload_frame();
            report_open_failure_and_exit(entry_path);
        }
        if (layout == X86_LAYOUT_SPLIT) {
            write_split_content(file, size);
        } else {
            write_entry_content(file, size);
        }
        finish_written_file(file);
        end_target_write();
    }
}
