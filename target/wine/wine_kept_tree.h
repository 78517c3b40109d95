// Under Wine on Linux: cached mode's check of a kept folder in one pass over its Unix
// folders. Wine's FindFirstFileExW stats every entry (about 20 µs an entry); one
// getdents64(2) per folder gives names and kinds and one fstatat(2) per file its size.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

enum kept_tree_reading {
    // Every folder was read: no link anywhere, every payload entry found has its size.
    KEPT_TREE_MATCHES,
    // A link, a payload entry of another size or kind, or a path too long: unusable.
    KEPT_TREE_DIFFERS,
    // Not read this way (not Wine on Linux, a folder that would not open, a name or kind
    // the Windows view may show otherwise): the caller reads the folder itself.
    KEPT_TREE_UNREAD
};

// For a name relative to the kept folder: true when it is a payload entry, with the
// size it must have.
typedef bool (*kept_entry_size_function)(const wchar_t *relative_name, uint64_t *size);

// Reads the tree below path[0, root_length) (a path buffer of capacity units that the
// walk fills as the Windows walk would, "\" and a name a level) and counts in
// *entries_found the payload entries found. The same outcomes as the Windows walk of
// the folder for every tree it reads.
enum kept_tree_reading wine_read_kept_tree(wchar_t *path, size_t root_length, size_t capacity,
                                           kept_entry_size_function expected_size, uint32_t *entries_found);
