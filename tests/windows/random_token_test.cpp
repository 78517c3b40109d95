// in-process
// The {RANDOM} token: seed mixing, the xorshift32 bytes and their base64url text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <set>
#include <string>

#include "paths/random_token.h"

namespace {

const std::wstring kAlphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The last character carries four bits and two zero bits: every fourth alphabet index.
const std::wstring kLastCharacters = L"AEIMQUYcgkosw048";

std::wstring Encode(uint32_t seed) {
  wchar_t token[RANDOM_TOKEN_CAPACITY + 1];
  wmemset(token, L'#', RANDOM_TOKEN_CAPACITY + 1);
  encode_random_token(seed, token);
  EXPECT_EQ(token[RANDOM_TOKEN_CAPACITY], L'#') << "written beyond the token buffer";
  return std::wstring(token, wcsnlen(token, RANDOM_TOKEN_CAPACITY));
}

TEST(RandomToken, KnownSeedsGiveKnownTokens) {
  // Expected texts come from a separate xorshift32 and Python's urlsafe_b64encode, not
  // from this code: seed 1 gives the bytes 21 01 c5 4f d1 d0 1a b2.
  struct Case {
    uint32_t seed;
    const wchar_t* token;
  };
  static const Case kCases[] = {
      {1, L"IQHFT9HQGrI"},
      {0x12345678, L"paPEmIhNHSk"},
      {0xFFFFFFFF, L"H_9D2pHssPs"},
      // Both characters beyond the digits, at inner positions.
      {48, L"U_V8Zjed-3w"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    EXPECT_EQ(Encode(c.seed), c.token);
  }
}

TEST(RandomToken, ASeedWhosePartsCancelOutGivesTheTokenOfSeedOne) {
  // xorshift32 stays at 0 for ever: parts that cancel must not make a constant token
  // (every instance started in such a moment would want the same folder).
  struct Case {
    const char* row;
    uint64_t counter;
    uint32_t process_id;
    uint64_t address;
  };
  static const Case kCases[] = {
      {"all zero", 0, 0, 0},
      {"counter halves cancel", 0x1234567812345678ull, 0, 0},
      {"process id cancels the counter", 0x0000000000001F40ull, 0x1F40, 0},
      {"address cancels the counter", 0xDEADBEEF00000000ull, 0, 0x00000000DEADBEEFull},
  };
  EXPECT_EQ(Encode(0), L"IQHFT9HQGrI");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(Encode(compute_random_seed(c.counter, c.process_id, c.address)), L"IQHFT9HQGrI");
  }
}

TEST(RandomToken, EachSourceOfTheSeedChangesTheToken) {
  // The counter, the process id and the stack address each tell instances apart; one
  // that is dropped lets two instances meet on the same name.
  const std::wstring base = Encode(compute_random_seed(0x0102030405060708ull, 0x1000, 0x00007FF612345678ull));
  EXPECT_NE(Encode(compute_random_seed(0x0102030405060709ull, 0x1000, 0x00007FF612345678ull)), base) << "counter";
  EXPECT_NE(Encode(compute_random_seed(0x0102030505060708ull, 0x1000, 0x00007FF612345678ull)), base) << "counter high";
  EXPECT_NE(Encode(compute_random_seed(0x0102030405060708ull, 0x1004, 0x00007FF612345678ull)), base) << "process id";
  EXPECT_NE(Encode(compute_random_seed(0x0102030405060708ull, 0x1000, 0x00007FF612345680ull)), base) << "address";
  EXPECT_NE(Encode(compute_random_seed(0x0102030405060708ull, 0x1000, 0x00007FF712345678ull)), base) << "address high";
}

TEST(RandomToken, EveryPositionUsesItsFullRangeOfCharacters) {
  // Over many seeds the ten full groups take every alphabet character and the last
  // group exactly the sixteen with two zero bits: a wrong shift or mask shows here.
  std::set<wchar_t> seen_inner[10];
  std::set<wchar_t> seen_last;
  for (uint32_t seed = 1; seed <= 20000; seed++) {
    std::wstring token = Encode(seed * 2654435761u);
    ASSERT_EQ(token.size(), 11u);
    for (size_t i = 0; i < 10; i++) {
      ASSERT_NE(kAlphabet.find(token[i]), std::wstring::npos);
      seen_inner[i].insert(token[i]);
    }
    ASSERT_NE(kLastCharacters.find(token[10]), std::wstring::npos) << testing::PrintToString(token);
    seen_last.insert(token[10]);
  }
  for (size_t i = 0; i < 10; i++) {
    SCOPED_TRACE("position " + std::to_string(i));
    EXPECT_EQ(seen_inner[i].size(), 64u);
  }
  EXPECT_EQ(seen_last.size(), 16u);
}

TEST(RandomToken, FreshTokensAreWellFormedAndVary) {
  std::set<std::wstring> tokens;
  for (int i = 0; i < 200; i++) {
    wchar_t token[RANDOM_TOKEN_CAPACITY + 1];
    wmemset(token, L'#', RANDOM_TOKEN_CAPACITY + 1);
    make_random_token(token);
    ASSERT_EQ(token[RANDOM_TOKEN_CAPACITY], L'#') << "written beyond the token buffer";
    ASSERT_EQ(token[11], L'\0');
    std::wstring text(token);
    ASSERT_EQ(text.size(), 11u);
    EXPECT_EQ(text.find_first_not_of(kAlphabet), std::wstring::npos);
    EXPECT_NE(kLastCharacters.find(text[10]), std::wstring::npos);
    tokens.insert(text);
  }
  // The counter moves between calls; a token that never changes would reuse every
  // target directory name.
  EXPECT_GT(tokens.size(), 1u);
}

}  // namespace
