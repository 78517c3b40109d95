/* The application of docs/packing.md's CMake example: reads the files packed beside it. */
#include <stdio.h>
#include <wchar.h>

static int print_file(const wchar_t* folder, const wchar_t* name) {
  wchar_t path[4096];
  swprintf(path, sizeof path / sizeof path[0], L"%ls\\%ls", folder, name);
  FILE* file = _wfopen(path, L"rb");
  if (file == NULL) return 1;
  char text[256];
  size_t length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';
  printf("%ls: %s", name, text);
  return 0;
}

__declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* path) {
  (void)argc;
  (void)argv;
  wchar_t folder[4096];
  wcsncpy(folder, path, sizeof folder / sizeof folder[0] - 1);
  folder[sizeof folder / sizeof folder[0] - 1] = L'\0';
  wchar_t* slash = wcsrchr(folder, L'\\');
  if (slash != NULL) *slash = L'\0';
  int missing = print_file(folder, L"docs\\readme.txt") + print_file(folder, L"message.txt");
  fflush(stdout);
  return missing == 0 ? 23 : 1;
}
