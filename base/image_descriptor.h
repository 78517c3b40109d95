// The image descriptor: where the packer put the payload and the product strings in
// this launcher's own image. The launcher template carries it empty in a section of its
// own; onefile-pack finds that section by name and fills it when it writes an .exe. The
// launcher reads it through its own image base and never opens or searches its file.
//
// The layout below is shared with the packer (packer/pe_writer.cpp includes this file),
// so it uses fixed-size fields only, little-endian as in every PE image.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Name of the section that holds the descriptor and nothing else (8 bytes at most).
#define IMAGE_DESCRIPTOR_SECTION ".onefile"

// First bytes of the descriptor; a packer that finds anything else there refuses the template.
#define IMAGE_DESCRIPTOR_MAGIC "onefile"
#define IMAGE_DESCRIPTOR_MAGIC_SIZE 8

// The layout that this launcher and this packer agree on. Any change to the fields'
// meaning takes a new number; new build settings take reserved fields first.
#define IMAGE_DESCRIPTOR_LAYOUT 1

// Reserved for later build settings: zero now.
#define IMAGE_DESCRIPTOR_RESERVED_FIELDS 5

// Bits of settings. Zero is the default behaviour, so a packer that knows no bit writes
// a launcher with the default behaviour: a GUI-subsystem launcher whose main entry is a
// DLL exporting run_code. A new bit is one that an older launcher may ignore only where
// ignoring it is harmless; otherwise it takes a new layout.
// --no-sweep: a start leaves the folders that earlier runs left.
#define IMAGE_SETTING_NO_SWEEP 0x1u
// --console: the launcher was written with the console subsystem (the packer sets the
// header field too; the bit lets "onefile-pack list" and the launcher tell without
// parsing headers).
#define IMAGE_SETTING_CONSOLE 0x2u
// The main entry is a program (.exe) that the parent starts itself instead of a second
// instance of its own image.
#define IMAGE_SETTING_MAIN_IS_PROGRAM 0x4u
// --cache or a --target-dir without a per-run placeholder: the launcher keeps one
// unpacked copy and runs the application in its own process (cached mode); clear, it
// unpacks afresh on every start (temporary mode).
#define IMAGE_SETTING_CACHED 0x8u
// --no-error-dialog: a windowed launcher whose standard error leads nowhere shows no
// message box for a fatal error (an older launcher shows none anyway).
#define IMAGE_SETTING_NO_ERROR_DIALOG 0x10u

// Every position is a relative virtual address (offset from the image base); 0 means
// the template has not been filled.
struct image_descriptor {
    char magic[IMAGE_DESCRIPTOR_MAGIC_SIZE];   // IMAGE_DESCRIPTOR_MAGIC with its NUL
    uint32_t layout;                           // IMAGE_DESCRIPTOR_LAYOUT
    uint32_t descriptor_size;                  // sizeof(struct image_descriptor)
    uint32_t payload_rva;                      // first byte of the stored payload ("QFY")
    uint32_t reserved_alignment;               // zero; keeps payload_size 8-aligned
    uint64_t payload_size;                     // N, the stored payload's length
    uint32_t company_rva;                      // NUL-terminated UTF-16 texts behind
    uint32_t product_rva;                      // {COMPANY}, {PRODUCT} and the three
    uint32_t version_rva;                      // version placeholders
    // Build settings of onefile-pack build (--target-dir, --cache); all zero in a
    // default build, which then runs exactly as before they existed.
    uint32_t target_spec_rva;                  // UTF-16 path spec of the target directory; 0: the default
    uint32_t digest_rva;                       // cached mode: UTF-16 hex digest of the payload, the folder's name
    uint32_t check_table_rva;                  // cached mode: struct image_check_table
    // --splash: splash_width * splash_height pixels of 32-bit premultiplied BGRA, rows
    // top first, 4 * splash_width bytes apart; 0: no splash (the other three are 0 too).
    // An older launcher, whose reserved fields these were, shows no splash and is
    // otherwise unchanged.
    uint32_t splash_rva;
    uint32_t splash_width;
    uint32_t splash_height;
    uint32_t splash_timeout;                   // seconds after the application started
    uint32_t reserved[IMAGE_DESCRIPTOR_RESERVED_FIELDS];
    uint32_t settings;                         // IMAGE_SETTING_* bits
};

// What a cached folder must hold, so that a later start can check it without decoding:
// every payload entry's name and size. The main entry comes first, the others follow
// sorted by their UTF-16 units, for a binary search.
struct image_check_entry {
    uint64_t size;
    uint32_t name_rva;                         // NUL-terminated UTF-16 entry name
    uint32_t name_length;                      // in units, without the terminator
};

struct image_check_table {
    uint32_t count;
    uint32_t reserved_alignment;               // zero
    // count struct image_check_entry follow, then the names.
};

#define IMAGE_DESCRIPTOR_SIZE 96

#ifdef __cplusplus
static_assert(sizeof(struct image_descriptor) == IMAGE_DESCRIPTOR_SIZE, "the packer writes 96 bytes");
static_assert(offsetof(struct image_descriptor, splash_rva) == 56 && offsetof(struct image_descriptor, settings) == 92,
              "named reserved fields keep every older field where older launchers read it");
#endif

#ifdef _WIN32
// Whether every place the descriptor names lies inside this loaded image, as the packer
// wrote it: the payload and the splash's pixels whole, each text and check table name
// ended by its NUL, the check table's entries, each at its type's alignment. False for a
// damaged image, whose reads would leave the image (the loader maps only SizeOfImage
// bytes); the functions below may then only be called for the settings bits. An image
// whose descriptor was never filled is sound.
bool image_descriptor_sound(void);

// The stored payload and its length N. An image whose descriptor was never filled
// gives three zero bytes, which the payload header test refuses.
const unsigned char *image_payload(void);
uint64_t image_payload_size(void);

// The product strings; empty texts in an image whose descriptor was never filled.
const wchar_t *image_company_name(void);
const wchar_t *image_product_name(void);
const wchar_t *image_version_text(void);

// The settings bits; 0 in an image whose descriptor was never filled.
uint32_t image_settings(void);

// The build settings: the target directory's spec (NULL: the default), whether the
// launcher runs in cached mode, and in cached mode the digest text and check table.
const wchar_t *image_target_spec(void);
bool image_cached_mode(void);
const wchar_t *image_payload_digest(void);
uint32_t image_check_count(void);
// Entry index of the check table (index < image_check_count()).
const struct image_check_entry *image_check_entry_at(uint32_t index);
const wchar_t *image_check_name(const struct image_check_entry *entry);

// The splash picture's pixels (NULL: the build has none), its size and time limit in
// seconds (all 0 without one).
const uint32_t *image_splash_pixels(void);
uint32_t image_splash_width(void);
uint32_t image_splash_height(void);
uint32_t image_splash_timeout(void);
#endif
