// Bounded wide copies: the only way text enters a fixed buffer; overflow ends the process.
#pragma once

#include <stddef.h>
#include <wchar.h>

// Copies src with its terminator into dst of capacity units. When it would not fit,
// ends the process through abnormal termination. Copies forward, so src may lie later
// in the same buffer.
void bounded_wide_copy(wchar_t *dst, size_t capacity, const wchar_t *src);

// Appends src to the NUL-terminated text in dst (capacity units in all). When the result
// and its terminator would not fit, ends the process through abnormal termination.
void bounded_wide_append(wchar_t *dst, size_t capacity, const wchar_t *src);

// Appends one unit; same rule.
void bounded_wide_append_unit(wchar_t *dst, size_t capacity, wchar_t unit);
