// Death-test helpers: literal patterns, and stdout joined to stderr.
#include "death_test_output.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <cctype>

namespace testing_support {

std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::ispunct(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

void RouteStdoutToStderr() {
  fflush(stdout);
  _setmode(_fileno(stderr), _O_BINARY);
  _dup2(_fileno(stderr), _fileno(stdout));
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace testing_support
