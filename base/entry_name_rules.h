/* Which entry names may become files: the one rule that the packer applies before it
   writes a name and the launcher applies before it makes anything for one. A name must
   stay inside the target directory and mean the same relative path on every Windows
   machine, whatever the file system or the Win32 path rules make of it. Plain C, so
   both compilers read it. */
#ifndef ONEFILE_BASE_ENTRY_NAME_RULES_H
#define ONEFILE_BASE_ENTRY_NAME_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "base/payload_format.h"

/* The longest name, in UTF-16 units: the launcher's entry name buffer without the
   terminator. */
#define ENTRY_NAME_MAX_UNITS (ENTRY_NAME_CAPACITY - 1)

/* Characters Windows refuses in a file name (besides the control characters below
   0x20); "\" separates levels and is the only separator a name may use. */
#define ENTRY_NAME_FORBIDDEN_CHARACTERS "<>:\"/|?*"

/* Names Windows opens as devices, in whichever letter case, also with an extension and
   with spaces before the extension ("nul.txt", "COM1 .log"). */
#define ENTRY_NAME_DEVICE_COUNT 24
extern const char *const entry_name_devices[ENTRY_NAME_DEVICE_COUNT];

/* What is wrong with a name, in the order the checks run: the first that applies wins. */
enum entry_name_fault {
    ENTRY_NAME_FINE = 0,
    ENTRY_NAME_EMPTY,                /* no units at all */
    ENTRY_NAME_UNPAIRED_SURROGATE,   /* not a Unicode text */
    ENTRY_NAME_ABSOLUTE,             /* begins with "\" */
    ENTRY_NAME_DRIVE,                /* a letter and ":" first */
    ENTRY_NAME_COLON,                /* a ":" anywhere (a stream of a file) */
    ENTRY_NAME_TOO_LONG,             /* more than ENTRY_NAME_MAX_UNITS units */
    /* Per level, the levels in order: */
    ENTRY_NAME_EMPTY_COMPONENT,      /* "\\" or a "\" at either end */
    ENTRY_NAME_DOT_COMPONENT,        /* "." or ".." */
    ENTRY_NAME_CONTROL_CHARACTER,    /* a unit below 0x20 */
    ENTRY_NAME_FORBIDDEN_CHARACTER,  /* one of ENTRY_NAME_FORBIDDEN_CHARACTERS */
    ENTRY_NAME_TRAILING_DOT_OR_SPACE,/* which Win32 would drop */
    ENTRY_NAME_DEVICE                /* one of entry_name_devices */
};

struct entry_name_verdict {
    enum entry_name_fault fault;
    /* For the per-level faults: where the level at fault begins and how many units it
       has; 0 and the whole name otherwise. */
    size_t component_start;
    size_t component_length;
    /* For ENTRY_NAME_CONTROL_CHARACTER and ENTRY_NAME_FORBIDDEN_CHARACTER: the unit. */
    uint16_t unit;
};

/* Checks a name of count 16-bit units in the machine's own byte order (a wchar_t array
   of the launcher, a char16_t string of the packer), without a terminator. units may
   have any alignment and is read only within count units. Returns ENTRY_NAME_FINE or the
   first fault found; never fails otherwise. */
struct entry_name_verdict check_entry_name(const void *units, size_t count);

#endif
