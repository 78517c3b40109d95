// Bounded wide copies shared by every folder.
#include "base/wide_copy.h"

#include "base/fatal.h"

// Checks the room before every single write, and both append functions end in this same loop, so
// the limit is enforced in one place.
void bounded_wide_copy(wchar_t *dst, size_t capacity, const wchar_t *src)
{
    size_t i = 0;
    for (;;) {
        if (i >= capacity) {
            terminate_abnormally();
        }
        wchar_t unit = src[i];
        dst[i] = unit;
        if (unit == L'\0') {
            return;
        }
        i++;
    }
}

void bounded_wide_append(wchar_t *dst, size_t capacity, const wchar_t *src)
{
    // Bounded by capacity, so a dst without a terminator is not read past its end. With "abc" in 8
    // units, 5 remain for src and its terminator.
    size_t length = wcsnlen(dst, capacity);
    if (length >= capacity) {
        terminate_abnormally();
    }
    bounded_wide_copy(dst + length, capacity - length, src);
}

void bounded_wide_append_unit(wchar_t *dst, size_t capacity, wchar_t unit)
{
    const wchar_t text[2] = {unit, L'\0'};
    bounded_wide_append(dst, capacity, text);
}
