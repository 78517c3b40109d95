/* The path-spec language and the names of the folders the launcher makes: the one
   definition that the launcher's expansion, its sweep, cached mode and the packer's
   checks share.

   A spec is text in which "{NAME}" stands for a placeholder (ASCII letter case
   ignored); "{" restarts a name, a "}" outside one is literal, and a name left open at
   the end is dropped.

   Run folder (the default spec below {TEMP}):
       RUN_FOLDER_PREFIX, the parent's process id in decimal (no leading zero, at most
       RUN_FOLDER_PID_DIGITS_MAX digits), "_", TIME_US_DIGITS digits of {TIME_US}, "_",
       RANDOM_TOKEN_LENGTH units of RANDOM_TOKEN_ALPHABET ({RANDOM}).
   Cached folder: the spec's expansion, "\" and CACHED_DIGEST_DIGITS lower-case hex
   digits of the payload's digest. A sibling it is unpacked in or moved aside to:
       the cached folder, CACHED_SIBLING_MARK, a process id in decimal, "-" and
       RANDOM_TOKEN_LENGTH units of a random token.
   Plain C, so both compilers read it. */
#ifndef ONEFILE_BASE_PATH_SPEC_FORMAT_H
#define ONEFILE_BASE_PATH_SPEC_FORMAT_H

/* The placeholder inserts a folder of the machine's: a target spec must begin with one. */
#define PLACEHOLDER_FOLDER_ROOT 0x1u
/* Its value changes from run to run: a spec without any names the same folder at every
   start, which is what makes a build cached. */
#define PLACEHOLDER_PER_RUN 0x2u

/* Every placeholder in matching order (the first equal name decides), as
   X(name, properties). */
#define PATH_SPEC_PLACEHOLDERS(X)                   \
    X(TEMP, PLACEHOLDER_FOLDER_ROOT)                \
    X(PROGRAM, 0u)                                  \
    X(PROGRAM_BASE, 0u)                             \
    X(PROGRAM_DIR, PLACEHOLDER_FOLDER_ROOT)         \
    X(PID, PLACEHOLDER_PER_RUN)                     \
    X(HOME, PLACEHOLDER_FOLDER_ROOT)                \
    X(CACHE_DIR, PLACEHOLDER_FOLDER_ROOT)           \
    X(COMPANY, 0u)                                  \
    X(PRODUCT, 0u)                                  \
    X(VERSION, 0u)                                  \
    X(FILE_VERSION, 0u)                             \
    X(PRODUCT_VERSION, 0u)                          \
    X(RANDOM, PLACEHOLDER_PER_RUN)                  \
    X(TIME_US, PLACEHOLDER_PER_RUN)                 \
    X(TIME, PLACEHOLDER_PER_RUN)

/* The run folder's name up to the process id. */
#define RUN_FOLDER_PREFIX "onefile_"
#define RUN_FOLDER_PID_DIGITS_MAX 10
/* {TIME_US}: the microsecond within the second, always this many digits. */
#define TIME_US_DIGITS 6
/* {RANDOM}: base64url units, no padding. */
#define RANDOM_TOKEN_LENGTH 11
#define RANDOM_TOKEN_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"

/* The spec of a build that names none (such a build stores no spec). */
#define DEFAULT_TARGET_SPEC "{TEMP}\\" RUN_FOLDER_PREFIX "{PID}_{TIME_US}_{RANDOM}"
/* What the packer's --cache stands for. */
#define CACHE_TARGET_SPEC "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}"

/* The longest run folder name, the terminator not counted. */
#define RUN_FOLDER_NAME_LENGTH_MAX \
    (sizeof RUN_FOLDER_PREFIX - 1 + RUN_FOLDER_PID_DIGITS_MAX + 1 + TIME_US_DIGITS + 1 + RANDOM_TOKEN_LENGTH)

#define CACHED_DIGEST_DIGITS 32
#define CACHED_SIBLING_MARK ".onefile-"

/* The UTF-16 form of one of the texts above: L"" X is a wide literal in C and C++. */
#define PATH_SPEC_WIDE(text) L"" text

#endif
