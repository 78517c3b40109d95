// POSIX calls that the packer's sources use and mingw-w64's runtime lacks, given their
// Windows forms. The Windows build includes this header ahead of every packer source.
#pragma once

#ifdef _WIN32
#ifdef __cplusplus
extern "C" {
#endif

// Replaces the trailing "XXXXXX" of pattern with random letters and creates that folder,
// which must not exist yet; pattern on success, NULL (errno set) when no fresh name
// could be created.
char* mkdtemp(char* pattern);

#ifdef __cplusplus
}
#endif
#endif
