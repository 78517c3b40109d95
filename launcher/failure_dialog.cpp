// The box repeats the reported line; the only thing it adds is what the loader could
// not find, read from the main entry's import table as the loader reads it.
#include "launcher/failure_dialog.h"

#include <windows.h>

#include <wchar.h>

#include "base/capacities.h"
#include "base/fatal.h"
#include "base/image_descriptor.h"
#include "base/system_calls.h"

// At most this many imports are looked at: a damaged table is not walked to its end.
#define MAX_IMPORTS_LOOKED_AT 256
// The longest DLL name Windows keeps in a folder.
#define MAX_DLL_NAME 255

static bool standard_error_leads_nowhere(void)
{
    HANDLE error = SYS(GetStdHandle)(STD_ERROR_HANDLE);
    return error == NULL || error == INVALID_HANDLE_VALUE;
}

static void append(struct failure_dialog *dialog, const wchar_t *text)
{
    size_t used = wcslen(dialog->text);
    size_t room = DIALOG_TEXT_CAPACITY - 1 - used;
    wcsncat(dialog->text, text, room);
}

// Whether the file folder + name exists (folder ends without a backslash).
static bool exists_in(const wchar_t *folder, const char *name)
{
    wchar_t path[WIDE_PATH_CAPACITY];
    int length = _snwprintf(path, WIDE_PATH_CAPACITY - 1, L"%ls\\%hs", folder, name);
    if (length < 0) {
        return false;
    }
    path[WIDE_PATH_CAPACITY - 1] = L'\0';
    return SYS(GetFileAttributesW)(path) != INVALID_FILE_ATTRIBUTES;
}

static bool is_api_set(const char *name)
{
    return _strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0;
}

// Appends the main entry's imports found neither in its folder nor in the system folder.
static void append_missing_imports(struct failure_dialog *dialog, const wchar_t *main_entry_path)
{
    wchar_t folder[WIDE_PATH_CAPACITY];
    wcsncpy(folder, main_entry_path, WIDE_PATH_CAPACITY - 1);
    folder[WIDE_PATH_CAPACITY - 1] = L'\0';
    wchar_t *slash = wcsrchr(folder, L'\\');
    if (slash == NULL) {
        return;
    }
    *slash = L'\0';
    wchar_t system_folder[WIDE_PATH_CAPACITY];
    UINT system_length = GetSystemDirectoryW(system_folder, WIDE_PATH_CAPACITY);
    if (system_length == 0 || system_length >= WIDE_PATH_CAPACITY) {
        return;
    }
    // Mapped as an image, not run: its sections lie at their addresses, and nothing of
    // it executes.
    HMODULE mapped = SYS(LoadLibraryExW)(main_entry_path, /* hFile */ NULL, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (mapped == NULL) {
        return;
    }
    const unsigned char *base = (const unsigned char *)((ULONG_PTR)mapped & ~(ULONG_PTR)3);
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS64 *headers = (const IMAGE_NT_HEADERS64 *)(base + dos->e_lfanew);
    DWORD image_size = headers->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY *imports = &headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool first = true;
    if (headers->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT && imports->VirtualAddress != 0) {
        for (DWORD i = 0; i < MAX_IMPORTS_LOOKED_AT; i++) {
            DWORD at = imports->VirtualAddress + i * (DWORD)sizeof(IMAGE_IMPORT_DESCRIPTOR);
            if (at > image_size || image_size - at < sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
                break;
            }
            const IMAGE_IMPORT_DESCRIPTOR *descriptor = (const IMAGE_IMPORT_DESCRIPTOR *)(base + at);
            if (descriptor->Name == 0 || descriptor->Name >= image_size) {
                break;
            }
            const char *name = (const char *)(base + descriptor->Name);
            if (strnlen(name, image_size - descriptor->Name) > MAX_DLL_NAME || is_api_set(name) ||
                exists_in(folder, name) || exists_in(system_folder, name)) {
                continue;
            }
            wchar_t item[MAX_DLL_NAME + 8];
            _snwprintf(item, MAX_DLL_NAME + 7, L"%ls%hs", first ? L"\n\nNot found beside it or in Windows: " : L", ", name);
            item[MAX_DLL_NAME + 7] = L'\0';
            append(dialog, item);
            first = false;
        }
    }
    FreeLibrary(mapped);
}

void prepare_failure_dialog(const struct launcher_run *run, struct run_status status, struct failure_dialog *dialog)
{
    uint32_t settings = image_settings();
    dialog->wanted = (settings & (IMAGE_SETTING_CONSOLE | IMAGE_SETTING_NO_ERROR_DIALOG)) == 0 &&
                    standard_error_leads_nowhere() && reported_line()[0] != L'\0';
    if (!dialog->wanted) {
        return;
    }
    dialog->text[0] = L'\0';
    append(dialog, reported_line());
    if (status.kind == RUN_STATUS_LOAD_FAILED && run->main_entry_path[0] != L'\0') {
        append_missing_imports(dialog, run->main_entry_path);
    }
}

void show_failure_dialog(const struct failure_dialog *dialog)
{
    if (!dialog->wanted) {
        return;
    }
    const wchar_t *caption = image_descriptor_sound() && image_product_name()[0] != L'\0' ? image_product_name() : L"Error";
    user_message_box(/* hWnd */ NULL, dialog->text, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
