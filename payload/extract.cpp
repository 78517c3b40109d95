// File extraction and the directory cache.
#include "payload/extract.h"

#include <stdint.h>
#include <stdlib.h>
#include <windows.h>
#include <sddl.h>

#include "launcher/fatal.h"
#include "launcher/wide_copy.h"
#include "paths/path_spec.h"
#include "payload/reader.h"

wchar_t entry_name[ENTRY_NAME_CAPACITY];
wchar_t entry_path[WIDE_PATH_CAPACITY];
wchar_t *created_directories[CREATED_DIRECTORIES_CAPACITY];
int created_directory_count;
std::atomic<bool> target_directory_created(false);

static unsigned char copy_buffer[COPY_BUFFER_SIZE];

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

// "D:P(A;OICI;FA;;;" and ")" around the SID text; the longest SID text (15
// subauthorities of 10 digits and a 48-bit authority in hex) is 184 units.
#define OWNER_ONLY_SDDL_CAPACITY 256

// A security descriptor whose DACL grants the current user full access and nobody else
// anything, inherited by every file and folder below, and protected so that nothing is
// inherited from the shared temporary folder above. Free it with LocalFree. On failure
// returns NULL with *error set to the system code of the call that failed, taken before
// any later call could overwrite it.
static PSECURITY_DESCRIPTOR make_owner_only_descriptor(DWORD *error)
{
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return NULL;
    }
    // TOKEN_USER plus the largest SID.
    union {
        TOKEN_USER user;
        unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } user_info;
    DWORD returned = 0;
    BOOL have_user = GetTokenInformation(token, TokenUser, &user_info, sizeof user_info, &returned);
    *error = GetLastError();
    CloseHandle(token);
    if (!have_user) {
        return NULL;
    }
    wchar_t *sid_text = NULL;
    if (!ConvertSidToStringSidW(user_info.user.User.Sid, &sid_text)) {
        *error = GetLastError();
        return NULL;
    }
    wchar_t sddl[OWNER_ONLY_SDDL_CAPACITY];
    int length = _snwprintf(sddl, OWNER_ONLY_SDDL_CAPACITY, L"D:P(A;OICI;FA;;;%ls)", sid_text);
    LocalFree(sid_text);
    // API oddity: msvcrt's _snwprintf leaves the buffer unterminated when the text fills
    // it and answers -1; a cut SDDL must never reach the conversion.
    if (length < 0 || length >= OWNER_ONLY_SDDL_CAPACITY) {
        *error = ERROR_INSUFFICIENT_BUFFER;
        return NULL;
    }
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              /* SecurityDescriptorSize */ NULL)) {
        *error = GetLastError();
        return NULL;
    }
    return descriptor;
}

void create_target_directory(void)
{
    seed_directory_cache();
    DWORD error = ERROR_SUCCESS;
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
    if (descriptor == NULL) {
        report_system_error_and_exit("Error, couldn't create target directory.", error);
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, /* bInheritHandle */ FALSE};
    // Only CreateDirectoryW itself, never create_parent_directories: the folder above is
    // the shared temporary folder, which is the system's to make, and an existing target
    // directory, possibly planted by someone else with a library of the application's
    // name in it, must make this fail (ERROR_ALREADY_EXISTS) rather than count as made.
    // The file or folder found there is left as it is.
    // API oddity: Wine 8 keeps no DACL and enforces none; it turns this one into the
    // folder's Unix mode (owner's bits, copied to the group, none for others) and
    // gives what is made below the usual mode, inheriting nothing. There the folder's
    // mode alone keeps other users out.
    BOOL created = CreateDirectoryW(target_directory, &attributes);
    error = GetLastError();
    LocalFree(descriptor);
    if (!created) {
        report_system_error_and_exit("Error, couldn't create target directory.", error);
    }
    target_directory_created.store(true);
    remember_directory(target_directory);
}

static void read_entry_name(void)
{
    size_t length = 0;
    for (;;) {
        uint16_t unit = 0;
        read_payload(&unit, sizeof unit);
        if (length >= ENTRY_NAME_CAPACITY) {
            terminate_abnormally();
        }
        entry_name[length++] = (wchar_t)unit;
        if (unit == 0) {
            return;
        }
    }
}

static uint64_t read_entry_size(void)
{
    unsigned char bytes[8];
    read_payload(bytes, sizeof bytes);
    uint64_t size = 0;
    for (int i = 7; i >= 0; i--) {
        size = (size << 8) | bytes[i];
    }
    return size;
}

static void write_entry_content(HANDLE file, uint64_t remaining)
{
    while (remaining > 0) {
        DWORD chunk = remaining < COPY_BUFFER_SIZE ? (DWORD)remaining : COPY_BUFFER_SIZE;
        read_payload(copy_buffer, chunk);
        DWORD written = 0;
        if (!WriteFile(file, copy_buffer, chunk, &written, /* lpOverlapped */ NULL)) {
            report_system_error_and_exit("Error, couldn't unpack file to target path.",
                                         GetLastError());
        }
        remaining -= chunk;
    }
}

void extract_payload(bool library_mode)
{
    for (;;) {
        read_entry_name();
        if (entry_name[0] == L'\0') {
            if (main_entry_path[0] == L'\0') {
                // An instance without a main entry must never go on to start another.
                report_error_and_exit("Error, attached data holds no files.");
            }
            return;
        }
        bounded_wide_copy(entry_path, WIDE_PATH_CAPACITY, target_directory);
        bounded_wide_append(entry_path, WIDE_PATH_CAPACITY, L"\\");
        bounded_wide_append(entry_path, WIDE_PATH_CAPACITY, entry_name);
        if (main_entry_path[0] == L'\0') {
            bounded_wide_copy(main_entry_path, WIDE_PATH_CAPACITY, entry_path);
            if (library_mode) {
                return;
            }
            // Made here, not earlier, so an archive without entries leaves no folder.
            create_target_directory();
        }
        uint64_t size = read_entry_size();
        create_parent_directories(entry_path);
        HANDLE file = CreateFileW(entry_path,
                                  GENERIC_WRITE,
                                  FILE_SHARE_WRITE,
                                  /* lpSecurityAttributes */ NULL,
                                  CREATE_ALWAYS,
                                  /* dwFlagsAndAttributes */ 0,
                                  /* hTemplateFile */ NULL);
        if (file == INVALID_HANDLE_VALUE) {
            report_open_failure_and_exit();
        }
        write_entry_content(file, size);
        CloseHandle(file);
    }
}
