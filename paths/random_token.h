// The 11-character random name token of {RANDOM}: xorshift32 bytes in base64url.
#pragma once

#include <stdint.h>
#include <wchar.h>

#include "base/path_spec_format.h"

// Token buffer: RANDOM_TOKEN_LENGTH characters and the terminator.
#define RANDOM_TOKEN_CAPACITY (RANDOM_TOKEN_LENGTH + 1)

// XOR of the counter's and the address's halves and the process id; 0 becomes 1.
uint32_t compute_random_seed(uint64_t counter, uint32_t process_id, uint64_t address);

// Eight xorshift32 (13, 17, 5) steps from seed, their low bytes in base64url without
// padding, into token (RANDOM_TOKEN_CAPACITY units). A seed of 0 is taken as 1.
void encode_random_token(uint32_t seed, wchar_t *token);

// Fills token (RANDOM_TOKEN_CAPACITY units) with a fresh token seeded from the
// performance counter, the process id and a stack address. Cannot fail.
void make_random_token(wchar_t *token);
