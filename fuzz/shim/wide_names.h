// Included first into every launcher file of a fuzz build, which is compiled with
// -fshort-wchar so that wchar_t is the launcher's 16-bit unit: the C library's wide
// functions count 32-bit units, so the launcher's calls go to 16-bit ones of the shim.
// The C library's own declarations come first and stay as they are.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#ifdef __cplusplus
#include <cwchar>
#endif

#define wcslen shim_wcslen
#define wcsnlen shim_wcsnlen
#define wcscmp shim_wcscmp
#define _wcsdup shim_wcsdup

#ifdef __cplusplus
extern "C" {
#endif
size_t shim_wcslen(const wchar_t *text);
size_t shim_wcsnlen(const wchar_t *text, size_t limit);
int shim_wcscmp(const wchar_t *a, const wchar_t *b);
wchar_t *shim_wcsdup(const wchar_t *text);
#ifdef __cplusplus
}
#endif

// base/image_descriptor.h declares these for Windows only; the shim gives the payload.
const unsigned char *image_payload(void);
uint64_t image_payload_size(void);
