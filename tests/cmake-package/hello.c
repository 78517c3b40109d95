/* The packaged application: prints its arguments count and the text of a data file. */
#include <stdio.h>
#include <wchar.h>

__declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* path) {
  (void)argv;
  (void)path;
  printf("hello from the package, %d arguments\n", argc);
  fflush(stdout);
  return 17;
}
