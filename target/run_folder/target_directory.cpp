// Where the target directory is, and making it.
#include "target/run_folder/target_directory.h"
#include "base/system_calls.h"

#include <stdio.h>
#include <windows.h>

#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/wide_copy.h"
#include "paths/path_spec.h"
#include "target/deletion/tree_delete.h"
#include "target/run_folder/owner.h"

void normalize_target_directory(wchar_t *directory)
{
    wchar_t absolute[WIDE_PATH_CAPACITY];
    DWORD length = SYS(GetFullPathNameW)(directory, WIDE_PATH_CAPACITY, absolute,
                                    /* lpFilePart */ NULL);
    if (length == 0 || length > WIDE_PATH_CAPACITY - 1) {
        terminate_abnormally();
    }
    bounded_wide_copy(directory, WIDE_PATH_CAPACITY, absolute);
}

const wchar_t *target_directory_spec(void)
{
    const wchar_t *spec = image_target_spec();
    return spec != NULL ? spec : TARGET_DIRECTORY_SPEC;
}

struct run_status compute_target_directory(wchar_t *directory, bool gave_way)
{
    const wchar_t *spec = gave_way ? TARGET_DIRECTORY_SPEC : target_directory_spec();
    bool expanded = expand_build_target_spec(directory, spec, WIDE_PATH_CAPACITY);
    if (expanded && image_cached_mode() && !gave_way) {
        // One level more, named by the payload's digest: a new build never runs an old
        // build's files, and two builds keep their folders side by side.
        bounded_wide_append(directory, WIDE_PATH_CAPACITY, L"\\");
        bounded_wide_append(directory, WIDE_PATH_CAPACITY, image_payload_digest());
    }
    normalize_target_directory(directory);
    if (!expanded) {
        return run_failed_at(RUN_STATUS_SPEC_FAILED, spec);
    }
    return run_ok();
}

void create_folders_above(const wchar_t *path)
{
    wchar_t level[WIDE_PATH_CAPACITY];
    bounded_wide_copy(level, WIDE_PATH_CAPACITY, path);
    wchar_t *last = wcsrchr(level, L'\\');
    if (last == NULL) {
        return;
    }
    // The first backslash after a drive or a share's name is its root, not a folder.
    for (wchar_t *p = level + 1; p < last; p++) {
        if (*p != L'\\' || p[-1] == L':' || p[-1] == L'\\') {
            continue;
        }
        *p = L'\0';
        SYS(CreateDirectoryW)(level, /* lpSecurityAttributes */ NULL);
        *p = L'\\';
    }
    *last = L'\0';
    SYS(CreateDirectoryW)(level, /* lpSecurityAttributes */ NULL);
}

struct run_status create_target_directory(const wchar_t *folder, struct made_folder *made)
{
    DWORD error = ERROR_SUCCESS;
    PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor(&error);
    if (descriptor == NULL) {
        return run_failed_with_code(RUN_STATUS_FOLDER_NOT_MADE, error);
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, /* bInheritHandle */ FALSE};
    // The folder itself only ever as a new one: an existing target directory, possibly
    // planted by someone else with a library of the application's name in it, must make
    // this fail (ERROR_ALREADY_EXISTS) rather than count as made, and what is found there
    // is left as it is. Missing folders above it (a temporary folder that was removed)
    // are made as any directory of the unpack is, with the access they inherit.
    // API oddity: Wine 8 keeps no DACL and enforces none; it turns this one into the
    // folder's Unix mode (owner's bits, copied to the group, none for others) and
    // gives what is made below the usual mode, inheriting nothing. There the folder's
    // mode alone keeps other users out.
    BOOL created = SYS(CreateDirectoryW)(folder, &attributes);
    error = GetLastError();
    if (!created && error == ERROR_PATH_NOT_FOUND) {
        create_folders_above(folder);
        created = SYS(CreateDirectoryW)(folder, &attributes);
        error = GetLastError();
    }
    SYS(LocalFree)(descriptor);
    if (!created) {
        return run_failed_with_code(RUN_STATUS_FOLDER_NOT_MADE, error);
    }
    // Named before it is published: a clean-up on another thread reads it once the flag
    // is set.
    bounded_wide_copy(made->path, WIDE_PATH_CAPACITY, folder);
    remember_made_directory(made);
    made->made.store(true);
    return run_ok();
}
