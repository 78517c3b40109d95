// The operations whose form differs between Windows and Wine: one table of them, chosen
// once per process, so that the algorithms never ask where they run. Wine keeps no access
// lists, lets a folder held without delete sharing be renamed, shows a Unix link to a
// file as the file, and opens every path through its Unix realpath; there the Unix side
// decides (target/wine/). Under Wine on a host other than Linux no Unix call is made, and
// what needs one is refused or kept.
//
// Adding an operation: a member here with its contract, a form of it for each table
// (named windows_* and wine_*/unix_*, so that scripts/coverage.sh groups their lines),
// and the forms in the three tables of target/platform.cpp.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "target/deletion/aside_delete.h"
#include "target/deletion/link_walk.h"
#include "target/run_folder/target_directory.h"
#include "target/trust/folder_trust.h"
#include "target/wine/wine_kept_tree.h"

// What a checked move aside has found and made: the checked folder's handle (DELETE
// access, no delete sharing) and file index, the aside folder's, both names.
struct aside_move {
    HANDLE folder_handle;
    uint64_t folder_index;
    const wchar_t *folder;
    const wchar_t *name;
    HANDLE aside_handle;
    uint64_t aside_index;
    const wchar_t *aside;
};

// What the sweep's owner question (is_users_folder below) works from, for one sweep:
// the sweep's own user, for the Windows form, which reads the owner in the security
// descriptor; the temporary folder open on the Unix side (-1: not open), for the Wine
// form, which asks the Unix owner, since Wine shows every file as the current user's.
struct owner_questions {
    unsigned char user[SECURITY_MAX_SID_SIZE];
    long long temp_unix_folder;
};

struct platform {
    const char *name;

    // --- the link walk of deletion (target/deletion/tree_delete.cpp)
    // Starts a walk below root (root_length units, whose final path is root_final_path;
    // both outlive the walk).
    void (*begin_link_walk)(const wchar_t *root_final_path, size_t root_length);
    // Removes the entry at path as a link if it is one (attributes from the walk; is_root
    // for the walk's root), never what it points to. NOT_A_LINK only when that is certain
    // enough to look inside; LINK_STAYS when it may be a link and could not be removed.
    enum link_removal (*remove_if_link)(const wchar_t *path, DWORD attributes, bool is_root);
    // Whether the folder at path may hold a link that its entries' attributes do not
    // show (true also when that cannot be told).
    bool (*folder_hides_link)(const wchar_t *path);

    // --- the checked deletion (target/deletion/aside_delete.cpp)
    // Moves the checked folder into the aside folder and deletes it there; takes both
    // handles (closed by the time it returns). NULL: no move aside can be made safely,
    // every one is refused before anything is opened.
    enum aside_result (*move_and_delete)(const struct aside_move *move, struct deletion_budget *budget);

    // --- owner and access checks (target/cached/)
    // Owned by the current user, and nobody else may write into it or read it.
    bool (*owned_by_user_alone)(const wchar_t *directory);
    // Owned by the user (handle: the folder opened with READ_CONTROL), whatever its
    // access: a folder of the user's that may be given the owner-only access again.
    bool (*owned_by_user)(const wchar_t *folder, HANDLE handle, PSID user);
    // --- the folder trust rule (target/trust/folder_trust.h), its three steps
    bool (*check_folder_chain)(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error);
    bool (*make_owner_only_folder)(struct folder_chain *chain, const wchar_t *folder, DWORD *error);
    bool (*check_folder_below)(struct folder_chain *chain, const wchar_t *folder);

    // --- the kept folder's check (target/cached/kept_check.cpp)
    // Reads the kept tree in one pass of its own, as wine_read_kept_tree; KEPT_TREE_UNREAD
    // leaves the Windows walk to the caller.
    enum kept_tree_reading (*read_kept_tree)(wchar_t *path, size_t root_length, size_t capacity,
                                             kept_entry_size_function expected_size, uint32_t *entries_found);
    // For that walk: whether the folder at path may hold a link its entries do not show.
    bool (*kept_folder_hides_link)(const wchar_t *path);

    // --- the durable publish (target/cached/durable_files.cpp)
    // Makes everything written below folder durable at once, instead of a flush of each
    // file; NULL: each file is flushed. False with *error set when it fails.
    bool (*sync_published_folder)(const wchar_t *folder, DWORD *error);

    // --- the run folder by identity, its in-use mark, the sweep's owner question
    // (target/deletion/tree_delete.cpp, target/run_folder/in_use.cpp,
    // target/deletion/sweep.cpp, target/deletion/aside_delete.cpp)
    // Records in identity (cleared) the folder at path, just made by this process, as
    // the one its clean-up may delete, in the form that clean-up then takes
    // (identity->unix_form); false when it cannot be recorded so, and then nothing of it
    // is ever deleted.
    bool (*remember_made)(const wchar_t *path, struct made_identity *identity);
    // Marks made's folder as in use for as long as a process of the run lives, in every
    // way another start that may sweep it can see.
    void (*mark_in_use)(struct made_folder *made);
    // Prepares questions (every field set) for is_users_folder over the entries of
    // folder, the temporary folder; false when it cannot ask, and then nothing is swept.
    // The sweep closes temp_unix_folder at its end, also after false.
    bool (*begin_owner_questions)(const wchar_t *folder, struct owner_questions *questions);
    // Whether the entry name of that folder (full path path) is a real folder of the
    // current user's: asked before anything else about a candidate of the sweep.
    bool (*is_users_folder)(const struct owner_questions *questions, const wchar_t *name, const wchar_t *path);
    // As restore_kept_folder (target/deletion/aside_delete.h); NULL where
    // move_and_delete never leaves a kept folder, and one found is left as it is.
    bool (*restore_kept_folder)(const wchar_t *kept);
};

// The tables: Windows; Wine on a Linux host; Wine on another host.
extern const struct platform windows_platform;
extern const struct platform wine_linux_platform;
extern const struct platform wine_elsewhere_platform;

// The table of this process, chosen at its first use.
const struct platform *current_platform(void);

// Makes table the process's table from now on (a test runs a behaviour with each);
// NULL: it is chosen again at the next use.
void use_platform(const struct platform *table);

// --- the forms, for the tables -------------------------------------------------------

// target/deletion/tree_delete.cpp
void windows_begin_link_walk(const wchar_t *root_final_path, size_t root_length);
enum link_removal windows_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root);
bool windows_folder_hides_no_link(const wchar_t *path);
// target/wine/wine_links.cpp
void wine_begin_link_walk(const wchar_t *root_final_path, size_t root_length);
enum link_removal wine_linux_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root);
enum link_removal wine_elsewhere_remove_if_link(const wchar_t *path, DWORD attributes, bool is_root);
bool wine_elsewhere_folder_hides_link(const wchar_t *path);

// target/deletion/aside_delete.cpp
enum aside_result windows_move_and_delete(const struct aside_move *move, struct deletion_budget *budget);
enum aside_result unix_move_and_delete(const struct aside_move *move, struct deletion_budget *budget);

// target/cached/kept_check.cpp
bool windows_owned_by_user_alone(const wchar_t *directory);
bool unix_owned_by_user_alone(const wchar_t *directory);
enum kept_tree_reading windows_read_kept_tree(wchar_t *path, size_t root_length, size_t capacity,
                                              kept_entry_size_function expected_size, uint32_t *entries_found);
// target/cached/cached_directory.cpp
bool windows_owned_by_user(const wchar_t *folder, HANDLE handle, PSID user);
bool unix_owned_by_user(const wchar_t *folder, HANDLE handle, PSID user);

// target/trust/folder_trust_windows.cpp
bool windows_check_folder_chain(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error);
bool windows_make_owner_only_folder(struct folder_chain *chain, const wchar_t *folder, DWORD *error);
bool windows_check_folder_below(struct folder_chain *chain, const wchar_t *folder);
// target/trust/folder_trust_wine.cpp
bool unix_check_folder_chain(const wchar_t *folder, bool may_create, struct folder_chain *chain, DWORD *error);
bool unix_make_owner_only_folder(struct folder_chain *chain, const wchar_t *folder, DWORD *error);
bool unix_check_folder_below(struct folder_chain *chain, const wchar_t *folder);

// target/deletion/tree_delete.cpp
bool windows_remember_made(const wchar_t *path, struct made_identity *identity);
bool wine_remember_made(const wchar_t *path, struct made_identity *identity);
// target/run_folder/in_use.cpp
void windows_mark_in_use(struct made_folder *made);
void wine_mark_in_use(struct made_folder *made);
// target/deletion/sweep.cpp
bool windows_begin_owner_questions(const wchar_t *folder, struct owner_questions *questions);
bool windows_is_users_folder(const struct owner_questions *questions, const wchar_t *name, const wchar_t *path);
bool wine_begin_owner_questions(const wchar_t *folder, struct owner_questions *questions);
bool wine_is_users_folder(const struct owner_questions *questions, const wchar_t *name, const wchar_t *path);
// target/deletion/aside_delete.cpp
bool unix_restore_kept_folder(const wchar_t *kept);
