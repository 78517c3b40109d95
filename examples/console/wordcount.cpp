// wordcount.exe: the console example, a program packed as the main entry of a
// console-form launcher. It counts the lines, words and bytes of its standard input,
// as a console tool in a pipe does, and greets through greeter.dll, which it imports
// and which the launcher unpacks beside it.
//
//   type notes.txt | wordcount.exe [--exit CODE]
//
// Prints "lines=N words=N bytes=N" and the greeting; ends with CODE (decimal), 0
// without it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../demo/greeter.h"

int main(int argc, char** argv) {
  unsigned long long lines = 0, words = 0, bytes = 0;
  bool in_word = false;
  char buffer[65536];
  DWORD got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buffer, sizeof buffer, &got, /* lpOverlapped */ nullptr) && got > 0) {
    bytes += got;
    for (DWORD i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c == '\n') ++lines;
      bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
      if (!space && !in_word) ++words;
      in_word = !space;
    }
  }
  std::printf("lines=%llu words=%llu bytes=%llu\n%s\n", lines, words, bytes, greeter_greeting());
  std::fflush(stdout);
  int code = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--exit") == 0) code = std::atoi(argv[i + 1]);
  }
  return code;
}
