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
#include "target/trust/folder_trust.h"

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

// The levels above the run's folder, held (on Windows) until the process ends.
static struct folder_chain run_folder_parents = FOLDER_CHAIN_EMPTY;

// path cut at its last backslash, into parent; false when it has none.
static bool parent_folder(const wchar_t *path, wchar_t *parent)
{
    bounded_wide_copy(parent, WIDE_PATH_CAPACITY, path);
    wchar_t *last = wcsrchr(parent, L'\\');
    if (last == NULL) {
        return false;
    }
    // A drive's root keeps its backslash: "C:" alone names the drive's current folder.
    if (last == parent + 2 && parent[1] == L':') {
        last[1] = L'\0';
    } else {
        *last = L'\0';
    }
    return true;
}

void create_folders_above(const wchar_t *path)
{
    wchar_t parent[WIDE_PATH_CAPACITY];
    struct folder_chain chain = FOLDER_CHAIN_EMPTY;
    DWORD error = ERROR_SUCCESS;
    if (parent_folder(path, parent) && check_folder_chain(parent, /* may_create */ true, &chain, &error)) {
        release_folder_chain(&chain);
    }
}

struct run_status create_target_directory(const wchar_t *folder, struct made_folder *made)
{
    // Before anything is made: every level from the file system's root down to the one
    // that holds the folder must be one that nobody else can change (missing ones are
    // made owner-only). A level of another user's, or one where others may rename
    // entries, could exchange the folder for theirs between its making and the load.
    wchar_t parent[WIDE_PATH_CAPACITY];
    DWORD error = ERROR_ACCESS_DENIED;
    if (!parent_folder(folder, parent) ||
        !check_folder_chain(parent, /* may_create */ true, &run_folder_parents, &error)) {
        return run_failed_with_code(RUN_STATUS_FOLDER_NOT_MADE, error);
    }
    // The folder itself only ever as a new one: an existing target directory, possibly
    // planted by someone else with a library of the application's name in it, must make
    // this fail (ERROR_ALREADY_EXISTS) rather than count as made, and what is found there
    // is left as it is.
    // API oddity: Wine 8 keeps no DACL and enforces none; it would turn the owner-only
    // one into the Unix mode 0770 (the owner's bits copied to the group), less the
    // umask's, so under Wine the folder is made from the Unix side with mode 0700.
    if (!make_owner_only_folder(&run_folder_parents, folder, &error)) {
        return run_failed_with_code(RUN_STATUS_FOLDER_NOT_MADE, error);
    }
    // Named before it is published: a clean-up on another thread reads it once the flag
    // is set.
    bounded_wide_copy(made->path, WIDE_PATH_CAPACITY, folder);
    remember_made_directory(made);
    made->made.store(true);
    return run_ok();
}
