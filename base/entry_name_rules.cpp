// Entry name rules, written in plain C style so that the launcher uses them as they are.
#include "base/entry_name_rules.h"

#include <stdbool.h>
#include <string.h>

const char *const entry_name_devices[ENTRY_NAME_DEVICE_COUNT] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    // The console's input and output: CreateFileW opens the console, never a file.
    "CONIN$", "CONOUT$",
};

static uint16_t unit_at(const void *units, size_t index)
{
    // Copying the bytes lets units have any alignment; index counts units, not bytes, and the
    // caller keeps it in range.
    uint16_t unit;
    memcpy(&unit, (const unsigned char *)units + 2 * index, sizeof unit);
    return unit;
}

static bool is_ascii_letter(uint16_t unit)
{
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

static uint16_t ascii_upper(uint16_t unit)
{
    return unit >= 'a' && unit <= 'z' ? (uint16_t)(unit - 'a' + 'A') : unit;
}

static bool is_forbidden_character(uint16_t unit)
{
    // The range test must precede the cast: 0x013A cut to a char would be 0x3A, a colon. Zero is
    // excluded because strchr would find the set's own terminator.
    return unit < 0x80 && unit != 0 && strchr(ENTRY_NAME_FORBIDDEN_CHARACTERS, (char)unit) != NULL;
}

// Only the letter case of ASCII counts: the devices are ASCII names, and Windows folds
// nothing else onto them.
static bool is_device(const void *units, size_t start, size_t length)
{
    // The stem ends at the first dot, then loses its trailing spaces: "nul .tar.gz" gives 4 units,
    // then 3, and matches NUL.
    size_t stem = 0;
    while (stem < length && unit_at(units, start + stem) != '.') {
        stem++;
    }
    while (stem > 0 && unit_at(units, start + stem - 1) == ' ') {
        stem--;
    }
    for (size_t d = 0; d < ENTRY_NAME_DEVICE_COUNT; d++) {
        const char *device = entry_name_devices[d];
        size_t device_length = strlen(device);
        // Equal lengths rule out prefix matches, so "COM10" passes, and keep device[i] within its
        // text.
        if (device_length != stem) {
            continue;
        }
        size_t i = 0;
        while (i < stem && ascii_upper(unit_at(units, start + i)) == (uint16_t)device[i]) {
            i++;
        }
        if (i == stem) {
            return true;
        }
    }
    return false;
}

static bool has_unpaired_surrogate(const void *units, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        uint16_t unit = unit_at(units, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < count && unit_at(units, i + 1) >= 0xDC00 && unit_at(units, i + 1) <= 0xDFFF) {
                // Steps over the low half, which would otherwise be taken for an unpaired one on
                // the next round.
                i++;
                continue;
            }
            return true;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

static struct entry_name_verdict verdict(enum entry_name_fault fault, size_t start, size_t length, uint16_t unit)
{
    struct entry_name_verdict result;
    result.fault = fault;
    result.component_start = start;
    result.component_length = length;
    result.unit = unit;
    return result;
}

static struct entry_name_verdict check_component(const void *units, size_t start, size_t length)
{
    if (length == 0) {
        return verdict(ENTRY_NAME_EMPTY_COMPONENT, start, length, 0);
    }
    // Three or more dots are left to the trailing dot check below.
    bool dots_only = length <= 2;
    for (size_t i = 0; i < length && dots_only; i++) {
        dots_only = unit_at(units, start + i) == '.';
    }
    if (dots_only) {
        return verdict(ENTRY_NAME_DOT_COMPONENT, start, length, 0);
    }
    for (size_t i = 0; i < length; i++) {
        uint16_t unit = unit_at(units, start + i);
        if (unit < 0x20) {
            return verdict(ENTRY_NAME_CONTROL_CHARACTER, start, length, unit);
        }
        if (is_forbidden_character(unit)) {
            return verdict(ENTRY_NAME_FORBIDDEN_CHARACTER, start, length, unit);
        }
    }
    uint16_t last = unit_at(units, start + length - 1);
    if (last == '.' || last == ' ') {
        return verdict(ENTRY_NAME_TRAILING_DOT_OR_SPACE, start, length, 0);
    }
    if (is_device(units, start, length)) {
        return verdict(ENTRY_NAME_DEVICE, start, length, 0);
    }
    return verdict(ENTRY_NAME_FINE, 0, 0, 0);
}

struct entry_name_verdict check_entry_name(const void *units, size_t count)
{
    if (count == 0) {
        return verdict(ENTRY_NAME_EMPTY, 0, 0, 0);
    }
    if (has_unpaired_surrogate(units, count)) {
        return verdict(ENTRY_NAME_UNPAIRED_SURROGATE, 0, count, 0);
    }
    if (unit_at(units, 0) == '\\') {
        return verdict(ENTRY_NAME_ABSOLUTE, 0, count, 0);
    }
    // Runs before the colon search, so "C:x" is reported as a drive and "ab:x" as a colon.
    if (count >= 2 && unit_at(units, 1) == ':' && is_ascii_letter(unit_at(units, 0))) {
        return verdict(ENTRY_NAME_DRIVE, 0, count, 0);
    }
    for (size_t i = 0; i < count; i++) {
        if (unit_at(units, i) == ':') {
            return verdict(ENTRY_NAME_COLON, 0, count, ':');
        }
    }
    if (count > ENTRY_NAME_MAX_UNITS) {
        return verdict(ENTRY_NAME_TOO_LONG, 0, count, 0);
    }
    size_t start = 0;
    // The end counts as a separator, so the last level is checked too: "a\b" yields levels at 0
    // and 2, while "a\" yields an empty one at 2. Testing i == count first avoids reading past the
    // name.
    for (size_t i = 0; i <= count; i++) {
        if (i == count || unit_at(units, i) == '\\') {
            struct entry_name_verdict component = check_component(units, start, i - start);
            if (component.fault != ENTRY_NAME_FINE) {
                return component;
            }
            start = i + 1;
        }
    }
    return verdict(ENTRY_NAME_FINE, 0, 0, 0);
}
