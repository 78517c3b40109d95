// The two platform forms of the folder trust rule, side by side; folder_trust.cpp picks
// one for the process.
#pragma once

#include "target/trust/folder_trust.h"

struct folder_trust_form {
    bool (*check_chain)(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error);
    bool (*make_folder)(struct folder_chain *chain, const wchar_t *folder, DWORD *error);
    bool (*check_below)(struct folder_chain *chain, const wchar_t *folder);
};

// Owner SIDs and access lists, through handles held without delete sharing.
extern const struct folder_trust_form windows_folder_trust;
// Unix owners, modes and groups, through Unix folders opened one inside the other.
extern const struct folder_trust_form wine_folder_trust;

// The length of folder's root ("X:\" or "\\server\share\"), 0 when it has none.
size_t folder_root_length(const wchar_t *folder);

// Whether a level may follow one of verdict previous (LEVEL_CLOSED for the root): a
// refused level never passes, and after a shared create-only level only a closed one.
bool level_may_follow(enum level_verdict previous, enum level_verdict verdict);
