// The command lines whose arguments must reach an application unchanged through a
// launcher: it splits its own line, re-quotes, and the application's runtime splits
// again. Shared by the runs with a DLL and with a program as main entry.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ArgumentCase {
  const char* label;
  const wchar_t* raw;                   // the text after the program name, as typed
  std::vector<std::wstring> arguments;  // the arguments that it means
};

inline const std::vector<ArgumentCase>& ArgumentCases() {
  static const std::vector<ArgumentCase> cases = {
      {"plain words", L"one two", {L"one", L"two"}},
      {"empty arguments keep their places", L"\"\" x \"\"", {L"", L"x", L""}},
      {"space inside", L"\"a b\" \"  lead and trail  \"", {L"a b", L"  lead and trail  "}},
      {"quotes inside", L"a\\\"b \\\"", {L"a\"b", L"\""}},
      {"backslashes before a quote", L"a\\\\\\\"b \\\\\\\\\\\"", {L"a\\\"b", L"\\\\\""}},
      {"trailing backslash, unquoted", L"C:\\dir\\ \\\\server\\share\\\\", {L"C:\\dir\\", L"\\\\server\\share\\\\"}},
      {"trailing backslashes, quoted", L"\"a b\\\\\" \"c d\\\\\\\\\"", {L"a b\\", L"c d\\\\"}},
      {"backslashes before other units", L"\"a\\\\b c\\d\"", {L"a\\\\b c\\d"}},
      {"tab", L"\"a\tb\"", {L"a\tb"}},
      {"carriage return", L"a\rb", {L"a\rb"}},
      {"line feed and vertical tab", L"\"a\nb\" \"c\vd\"", {L"a\nb", L"c\vd"}},
      {"non-ASCII", L"Gr\x00FC\x00DF" L"e \x65E5\x672C \xD83D\xDE00", {L"Gr\x00FC\x00DF" L"e", L"\x65E5\x672C", L"\xD83D\xDE00"}},
  };
  return cases;
}

}  // namespace testing_support
