// Deleting a folder that lives where others may write (a shared temporary folder, a
// folder of the packer's user's choosing): the sweep's leftovers, cached mode's siblings
// and the folders it moves aside. Such a folder could be exchanged for a link, or for
// someone else's folder, between any check by path and the deletion; so it is checked
// and moved through one open handle into a fresh owner-only folder of ours, where no one
// else can write, and only deleted there.
#pragma once

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#include <atomic>

// How much one caller may still delete: shared by every folder of a sweep, so that the
// limits hold within a folder as well as between folders.
struct deletion_budget {
    // GetTickCount64() value after which no further entry is deleted.
    ULONGLONG deadline;
    // Entries (files, links, folders) that may still be deleted.
    unsigned long entries_left;
    // When not NULL and set (by another thread), no further entry is deleted.
    const std::atomic<bool> *stop;
};

// True while budget (NULL: none) allows one more entry: entries are left, the deadline
// has not passed, no stop was asked for.
bool deletion_budget_left(const struct deletion_budget *budget);

enum aside_result {
    // Moved aside and deleted, the aside folder with it.
    ASIDE_DELETED,
    // Nothing is at folder.
    ASIDE_ABSENT,
    // A process holds folder open without sharing its deletion (a run's in-use mark, or
    // another start deleting it right now), or under Wine on Linux holds a flock(2) on it
    // (the mark of a run under another Wine server): left alone.
    ASIDE_IN_USE,
    // folder failed a check or could not be moved, and was left alone as it was (the
    // aside folder, if made, is removed again); see move_aside_and_delete.
    ASIDE_REFUSED,
    // Moved aside, but the budget ran out or an entry could not be deleted: what is left
    // stays in the aside folder, which a later call given that folder finishes.
    ASIDE_UNFINISHED
};

// Deletes folder, an absolute path of at most 4095 units whose last component names
// the folder itself, without ever following a link or acting on anything but the
// folder that was checked:
// 1. folder is opened once, not through a link (FILE_FLAG_OPEN_REPARSE_POINT), for
//    deletion and without sharing deletion: a folder that a process holds without
//    sharing deletion is ASIDE_IN_USE. Through that handle it must be a real folder (no
//    reparse point), whose final path is its parent's final path, "\" and its name,
//    owned by the current user and open to that user and the system account only
//    (is_owner_only); else ASIDE_REFUSED.
// 2. aside, a path in the same parent folder at which nothing exists yet, is made as a
//    new owner-only folder (make_owner_only_descriptor) and held open without sharing
//    deletion, so nobody can move it while it is in use. Callers name it so that their
//    own later start recognises it as left behind and finishes it: the sweep gives it a
//    run folder's name of this process, cached mode a sibling's name.
// 3. folder is moved into aside under its own name through its handle. On Windows a
//    folder with files open in it cannot be moved: ASIDE_REFUSED. Under Wine, whose
//    rename acts by path, the folder is opened again on the Unix side without following
//    links before the move and after it, and what arrived must be the very folder
//    checked (same device and inode, the current Unix user's, no access for others, no
//    flock(2) of another open file on it, which is then held exclusively); a
//    link or file that arrived instead is removed as a name, a folder is moved back.
// 4. What was moved is deleted inside aside, every link removed as a link (Windows:
//    by \\?\ paths under the held aside folder; Wine on Linux: relative to open Unix
//    directories, O_NOFOLLOW, unlinkat), each entry counted against budget (NULL: no
//    limit); then aside itself is removed: ASIDE_DELETED, or ASIDE_UNFINISHED when the
//    budget ran out or an entry stays (held open, read-only folder, too deep).
// Under Wine on a host other than Linux no way is known to delete without following
// links: ASIDE_REFUSED. One call runs at a time (calls from two threads wait for each
// other). Reports nothing and never ends the process.
enum aside_result move_aside_and_delete(const wchar_t *folder, const wchar_t *aside, struct deletion_budget *budget);

// Where the platform table's move aside leaves kept folders (under Wine on Linux):
// kept, a folder of the current user's open to nobody else that move_aside_and_delete
// renamed to its aside name and ".kept" when a folder put in place of the checked one
// could not be moved back, has what it holds moved back into its own parent under the
// same names (never over an existing entry), and is then removed. True when it was
// removed; false, leaving it as it is, elsewhere and when a name is taken or kept fails
// the check. What comes back is then what any leftover is: checked before a sweep
// deletes anything of it.
bool restore_kept_folder(const wchar_t *kept);
