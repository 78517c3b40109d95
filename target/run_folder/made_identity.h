// What the folder a run made was when it was made: the clean-up checks the folder at its
// path against it and deletes inside it (target/deletion/tree_delete.h).
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <windows.h>

// Zeroed: nothing recorded, and then nothing is deleted.
enum made_identity_state { MADE_UNKNOWN, MADE_HELD, MADE_REMOVED };

struct made_identity {
    enum made_identity_state state;
    // Recorded by the Wine form (the Unix side), else by the Windows form.
    bool unix_form;
    // Windows form: a handle of the folder as made, sharing everything (it keeps the
    // object, and so its file index, from being reused, and hinders nothing), and its
    // volume and file index.
    HANDLE handle;
    DWORD volume;
    uint64_t index;
    // Wine form: the folder as made, open on the Unix side, its device and inode, the
    // Unix name of the folder above it (freed with HeapFree) and its own last name in it.
    long long fd;
    uint64_t device;
    uint64_t inode;
    char *unix_parent;
    const char *unix_name;
};
