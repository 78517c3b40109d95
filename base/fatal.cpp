// Fatal error reporting: the lines of the run's failure path, and abnormal termination.
#include "base/fatal.h"
#include "base/system_calls.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "base/capacities.h"

// FormatMessageA flags: allocate, ignore inserts, from system (together 0x1300).
#define SYSTEM_MESSAGE_FLAGS \
    (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM)

// English (United States): the one language the messages are requested in.
#define SYSTEM_MESSAGE_LANGUAGE MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)

// PF_FASTFAIL_AVAILABLE; older headers lack the name.
#define FASTFAIL_FEATURE 23

[[noreturn]] static void fast_fail(unsigned int code)
{
    // int 0x29 with the code in ecx is the fail-fast interrupt; it never returns.
    __asm__ __volatile__("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}

#ifdef ONEFILE_COVERAGE
extern "C" void __gcov_dump(void);
#endif

[[noreturn]] void terminate_abnormally(void)
{
#ifdef ONEFILE_COVERAGE
    // The coverage build (scripts/coverage.sh) writes its counts in exit, which the
    // fail-fast end skips.
    __gcov_dump();
#endif
    // API oddity: msvcrt's abort() ends with exit code 3 on every system and may print
    // its own message; the release behaviour asked for is the fail-fast path.
    if (SYS(IsProcessorFeaturePresent)(FASTFAIL_FEATURE)) {
        fast_fail(ABNORMAL_FAST_FAIL_CODE);
    }
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = ABNORMAL_FALLBACK_STATUS;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers = {&record, &context};
    SYS(UnhandledExceptionFilter)(&pointers);
    SYS(TerminateProcess)(GetCurrentProcess(), ABNORMAL_FALLBACK_EXIT_CODE);
    __builtin_unreachable();
}

// The last line reported, as wide text without its line feed (a path as it is, not as
// the stream's narrow conversion shows it): what a message box repeats. The process's:
// the fail-fast end reports too, where no run may be at hand.
#define REPORTED_LINE_CAPACITY (WIDE_PATH_CAPACITY + 1024)
static wchar_t reported[REPORTED_LINE_CAPACITY];

static void remember_line(const wchar_t *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // API oddity: msvcrt's _vsnwprintf leaves the buffer unterminated when it fills it.
    _vsnwprintf(reported, REPORTED_LINE_CAPACITY - 1, format, arguments);
    reported[REPORTED_LINE_CAPACITY - 1] = L'\0';
    va_end(arguments);
}

const wchar_t *reported_line(void)
{
    return reported;
}

void report_error(const char *message)
{
    puts(message);
    // The clean-up may take a while (a deletion's retries): the message comes first.
    fflush(stdout);
    remember_line(L"%hs", message);
}

void print_system_error(const char *message, DWORD code)
{
    char *text = NULL;
    DWORD length = SYS(FormatMessageA)(SYSTEM_MESSAGE_FLAGS,
                                  /* lpSource */ NULL,
                                  /* dwMessageId */ code,
                                  /* dwLanguageId */ SYSTEM_MESSAGE_LANGUAGE,
                                  /* lpBuffer */ (LPSTR)&text,
                                  /* nSize */ 0,
                                  /* Arguments */ NULL);
    while (text != NULL && length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
        text[--length] = '\0';
    }
    // No text of our own when the system has none: the line keeps its shape with an
    // empty third part.
    fprintf(stderr, "%s ([Error %ld] %s)\n", message, (long)code, text != NULL ? text : "");
    remember_line(L"%hs ([Error %ld] %hs)", message, (long)code, text != NULL ? text : "");
}

void report_open_failure(const wchar_t *path)
{
    fprintf(stderr, "Error, failed to open '%ls' for writing.\n", path);
    remember_line(L"Error, failed to open '%ls' for writing.", path);
}

void report_spec_failure(const wchar_t *spec)
{
    fprintf(stderr, "Error, couldn't runtime expand spec '%ls'.\n", spec);
    remember_line(L"Error, couldn't runtime expand spec '%ls'.", spec);
}

[[noreturn]] void exit_after_failure(void)
{
    SYS(exit)(FATAL_EXIT_CODE);
    __builtin_unreachable();
}
