// Random name token: cheap, no system random source, unique enough for a folder name.
#include "paths/random_token.h"
#include "base/system_calls.h"

#include <windows.h>

#include "base/path_spec_format.h"

static const char TOKEN_ALPHABET[] = RANDOM_TOKEN_ALPHABET;

#define TOKEN_BYTES 8

// The encoding below takes six bits a unit, and the last unit four of them.
static_assert(sizeof TOKEN_ALPHABET - 1 == 64, "a base64 alphabet");
static_assert((RANDOM_TOKEN_LENGTH - 1) * 6 + 4 == TOKEN_BYTES * 8, "every bit of the bytes in the token");

uint32_t compute_random_seed(uint64_t counter, uint32_t process_id, uint64_t address)
{
    uint32_t seed = (uint32_t)(counter >> 32) ^ (uint32_t)counter ^ process_id ^
                    (uint32_t)(address >> 32) ^ (uint32_t)address;
    return seed == 0 ? 1 : seed;
}

void encode_random_token(uint32_t seed, wchar_t *token)
{
    uint32_t x = seed == 0 ? 1 : seed;
    uint64_t bits = 0;
    for (int i = 0; i < TOKEN_BYTES; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bits = (bits << 8) | (x & 0xFF);
    }
    // Ten groups of six bits from the top, then the last four followed by two zero bits.
    for (int i = 0; i < RANDOM_TOKEN_LENGTH - 1; i++) {
        token[i] = (wchar_t)TOKEN_ALPHABET[(bits >> (58 - 6 * i)) & 0x3F];
    }
    token[RANDOM_TOKEN_LENGTH - 1] = (wchar_t)TOKEN_ALPHABET[(bits & 0xF) << 2];
    token[RANDOM_TOKEN_LENGTH] = L'\0';
}

void make_random_token(wchar_t *token)
{
    LARGE_INTEGER counter;
    SYS(QueryPerformanceCounter)(&counter);
    uint64_t address = (uint64_t)(uintptr_t)&counter;
    uint32_t seed = compute_random_seed((uint64_t)counter.QuadPart, SYS(GetCurrentProcessId)(), address);
    encode_random_token(seed, token);
}
