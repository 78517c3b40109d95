// The launcher's own descriptor, empty as linked. The packer writes the values into the
// file, so the compiler must never see them as constants: every read goes through a
// volatile view of the object, which the compiler has to load from memory at run time.
// The object itself stays const, so its section is read-only in the running image.
#include "base/image_descriptor.h"

#include <windows.h>

// The linker's symbol for the first byte of this image, wherever the loader put it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" __attribute__((section(IMAGE_DESCRIPTOR_SECTION), used))
const struct image_descriptor onefile_image_descriptor = {
    IMAGE_DESCRIPTOR_MAGIC, IMAGE_DESCRIPTOR_LAYOUT, IMAGE_DESCRIPTOR_SIZE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0}, 0,
};

static const volatile struct image_descriptor *const descriptor = &onefile_image_descriptor;

// What an unfilled image shows as its payload: no header, so open_payload stops.
static const unsigned char no_payload[3] = {0, 0, 0};

static const void *at_rva(uint32_t rva)
{
    return (const unsigned char *)&__ImageBase + rva;
}

// SizeOfImage of the loaded image: every byte below it is mapped.
static uint32_t loaded_image_size(void)
{
    const IMAGE_NT_HEADERS64 *headers =
        (const IMAGE_NT_HEADERS64 *)((const unsigned char *)&__ImageBase + __ImageBase.e_lfanew);
    return headers->OptionalHeader.SizeOfImage;
}

// True when length bytes at rva, aligned to alignment, lie inside an image of image_size.
static bool span_inside(uint32_t rva, uint64_t length, uint32_t alignment, uint32_t image_size)
{
    return rva % alignment == 0 && rva < image_size && length <= (uint64_t)(image_size - rva);
}

// True when rva is 0 (no text) or a NUL-terminated UTF-16 text inside the image.
static bool text_inside(uint32_t rva, uint32_t image_size)
{
    if (rva == 0) {
        return true;
    }
    if (!span_inside(rva, sizeof(wchar_t), sizeof(wchar_t), image_size)) {
        return false;
    }
    size_t room = (image_size - rva) / sizeof(wchar_t);
    return wcsnlen((const wchar_t *)at_rva(rva), room) < room;
}

// True when rva is 0 (no table) or a check table whose entries and names lie inside.
static bool check_table_inside(uint32_t rva, uint32_t image_size)
{
    if (rva == 0) {
        return true;
    }
    if (!span_inside(rva, sizeof(struct image_check_table), sizeof(uint64_t), image_size)) {
        return false;
    }
    const struct image_check_table *table = (const struct image_check_table *)at_rva(rva);
    uint64_t entries = (uint64_t)table->count * sizeof(struct image_check_entry);
    if (!span_inside(rva, sizeof *table + entries, sizeof(uint64_t), image_size)) {
        return false;
    }
    const struct image_check_entry *entry = (const struct image_check_entry *)(table + 1);
    for (uint32_t i = 0; i < table->count; i++) {
        if (entry[i].name_rva == 0 || !text_inside(entry[i].name_rva, image_size)) {
            return false;
        }
    }
    return true;
}

bool image_descriptor_sound(void)
{
    uint32_t image_size = loaded_image_size();
    uint32_t payload = descriptor->payload_rva;
    uint32_t splash = descriptor->splash_rva;
    uint64_t pixels = (uint64_t)descriptor->splash_width * descriptor->splash_height * sizeof(uint32_t);
    return (payload == 0 || span_inside(payload, descriptor->payload_size, 1, image_size)) &&
           (splash == 0 || span_inside(splash, pixels, sizeof(uint32_t), image_size)) &&
           text_inside(descriptor->company_rva, image_size) && text_inside(descriptor->product_rva, image_size) &&
           text_inside(descriptor->version_rva, image_size) && text_inside(descriptor->target_spec_rva, image_size) &&
           text_inside(descriptor->digest_rva, image_size) &&
           check_table_inside(descriptor->check_table_rva, image_size);
}

const unsigned char *image_payload(void)
{
    uint32_t rva = descriptor->payload_rva;
    if (rva == 0) {
        return no_payload;
    }
    return (const unsigned char *)at_rva(rva);
}

uint64_t image_payload_size(void)
{
    if (descriptor->payload_rva == 0) {
        return sizeof no_payload;
    }
    return descriptor->payload_size;
}

static const wchar_t *text_at(uint32_t rva)
{
    if (rva == 0) {
        return L"";
    }
    return (const wchar_t *)at_rva(rva);
}

const wchar_t *image_company_name(void)
{
    return text_at(descriptor->company_rva);
}

const wchar_t *image_product_name(void)
{
    return text_at(descriptor->product_rva);
}

const wchar_t *image_version_text(void)
{
    return text_at(descriptor->version_rva);
}

uint32_t image_settings(void)
{
    return descriptor->settings;
}

const wchar_t *image_target_spec(void)
{
    uint32_t rva = descriptor->target_spec_rva;
    return rva == 0 ? NULL : (const wchar_t *)at_rva(rva);
}

bool image_cached_mode(void)
{
    return (descriptor->settings & IMAGE_SETTING_CACHED) != 0;
}

const wchar_t *image_payload_digest(void)
{
    return text_at(descriptor->digest_rva);
}

static const struct image_check_table *check_table(void)
{
    uint32_t rva = descriptor->check_table_rva;
    return rva == 0 ? NULL : (const struct image_check_table *)at_rva(rva);
}

uint32_t image_check_count(void)
{
    const struct image_check_table *table = check_table();
    return table == NULL ? 0 : table->count;
}

const struct image_check_entry *image_check_entry_at(uint32_t index)
{
    return (const struct image_check_entry *)(check_table() + 1) + index;
}

const wchar_t *image_check_name(const struct image_check_entry *entry)
{
    return (const wchar_t *)at_rva(entry->name_rva);
}

const uint32_t *image_splash_pixels(void)
{
    uint32_t rva = descriptor->splash_rva;
    return rva == 0 ? NULL : (const uint32_t *)at_rva(rva);
}

uint32_t image_splash_width(void)
{
    return descriptor->splash_rva == 0 ? 0 : descriptor->splash_width;
}

uint32_t image_splash_height(void)
{
    return descriptor->splash_rva == 0 ? 0 : descriptor->splash_height;
}

uint32_t image_splash_timeout(void)
{
    return descriptor->splash_rva == 0 ? 0 : descriptor->splash_timeout;
}
