// Numbers written as text: fixed-width hex, unit suffixes, base 36, the HTTP
// date and natural order.

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "absl/random/random.h"
#include "gtest/gtest.h"
#include "strings/numbers.h"

namespace {

// Table-driven checks of the writers from numbers to text (fixed hex, K/M/G/T units, base 36 and
// the HTTP date) and of natural-order comparison. Fixed hex output is read back through
// StringToFp. The date writer is compared with gmtime_r and strftime over random times as well as
// over known ones. Death tests match the check messages for a zero size and a null buffer.
TEST(FixedHexTest, Write) {
  EXPECT_EQ(strings::FpToString(0), "0000000000000000");
  EXPECT_EQ(strings::FpToString(0xabcdef0123456789u), "abcdef0123456789");
  EXPECT_EQ(strings::Uint128ToHexString(absl::MakeUint128(1, 0xfu)),
            "0000000000000001000000000000000f");
  uint64_t back = 0;
  ASSERT_TRUE(
      strings::StringToFp(strings::FpToString(0x00ff00ff00ff00ffu), &back));
  EXPECT_EQ(back, 0x00ff00ff00ff00ffu);
}

TEST(SimpleBtoaTest, Words) {
  EXPECT_STREQ(strings::SimpleBtoa(true), "true");
  EXPECT_STREQ(strings::SimpleBtoa(false), "false");
}

// The unit is the largest the value holds at least twice, and division truncates toward zero. So
// 2097151 (2047.999 K) prints "2047K" and -3000 prints "-2K". The int64 limits give 2^23 - 1 and
// -2^23 terabytes.
TEST(KmgtTest, Write) {
  const struct {
    int64_t value;
    const char* text;
  } kCases[] = {
      {0, "0"},
      {2047, "2047"},
      {2048, "2K"},
      {(int64_t{1} << 21) - 1, "2047K"},
      {int64_t{1} << 21, "2M"},
      {(int64_t{1} << 31) - 1, "2047M"},
      {int64_t{1} << 31, "2G"},
      {int64_t{1} << 41, "2T"},
      {-3000, "-2K"},
      {-2047, "-2047"},
      {std::numeric_limits<int64_t>::max(), "8388607T"},
      {std::numeric_limits<int64_t>::min(), "-8388608T"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(strings::ItoaKMGT(c.value), c.text) << c.value;
}

// The size counts the terminator, so 36 needs 3 bytes for "10". The return value is the number of
// digits written.
TEST(Base36Test, Write) {
  const struct {
    uint64_t value;
    size_t size;
    size_t result;
    const char* text;
  } kCases[] = {
      {0, 2, 1, "0"},
      {35, 2, 1, "z"},
      {36, 3, 2, "10"},
      {36, 2, 0, "1"},  // Too small: 0, with the leading digit that fits.
      {36, 1, 0, ""},
      {std::numeric_limits<uint64_t>::max(), 14, 13, "3w5e11264sgsf"},
      {std::numeric_limits<uint64_t>::max(), 13, 0, "3w5e11264sgs"},
  };
  for (const auto& c : kCases) {
    char buffer[32];
    EXPECT_EQ(strings::u64tostr_base36(c.value, c.size, buffer), c.result)
        << c.value;
    EXPECT_STREQ(buffer, c.text) << c.value;
  }
}

TEST(Base36DeathTest, BadBufferIsFatal) {
  char buffer[4];
  EXPECT_DEATH(strings::u64tostr_base36(1, 0, buffer),
               "Check buf_size > 0 failed: Buffer size must be positive\\.");
  EXPECT_DEATH(
      strings::u64tostr_base36(1, 4, nullptr),
      "Check buffer != nullptr failed: Output buffer must not be nullptr\\.");
}

// Years have four zero-padded digits. Outside years 1 to 9999 the buffer holds "Invalid:" and the
// seconds. The writer returns the buffer it was given.
TEST(FastTimeToBufferTest, KnownTimes) {
  const struct {
    time_t t;
    const char* text;
  } kCases[] = {
      {1, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-62135596800,
       "Mon, 01 Jan 0001 00:00:00 GMT"},  // Four year digits, where strftime
                                          // writes "1".
      {253402300800, "Invalid:253402300800"},  // Year 10000.
      {-62167219201, "Invalid:-62167219201"},  // Year -1.
      {std::numeric_limits<time_t>::max(), "Invalid:9223372036854775807"},
  };
  for (const auto& c : kCases) {
    char buffer[strings::kFastTimeBufferSize];
    EXPECT_EQ(strings::FastTimeToBuffer(c.t, buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(FastTimeToBufferTest, MatchesStrftime) {
  absl::BitGen gen;
  for (int i = 0; i < 20000; ++i) {
    // Years 1000 to 9999, where strftime's %Y has four digits too (0 means now,
    // so it is left out).
    time_t t = absl::Uniform<time_t>(gen, -30610224000, 253402300800);
    if (t == 0) t = 1;
    struct tm parts;
    ASSERT_NE(gmtime_r(&t, &parts), nullptr);
    char expected[64];
    strftime(expected, sizeof(expected), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    char buffer[strings::kFastTimeBufferSize];
    EXPECT_STREQ(strings::FastTimeToBuffer(t, buffer), expected) << t;
  }
}

// With 0 the clock may tick during the call, so the text must match the time read either before or
// after it.
TEST(FastTimeToBufferTest, ZeroMeansNow) {
  char buffer[strings::kFastTimeBufferSize];
  const time_t before = time(nullptr);
  strings::FastTimeToBuffer(0, buffer);
  const time_t after = time(nullptr);
  char at_before[strings::kFastTimeBufferSize];
  char at_after[strings::kFastTimeBufferSize];
  strings::FastTimeToBuffer(before, at_before);
  strings::FastTimeToBuffer(after, at_after);
  EXPECT_TRUE(std::string(buffer) == at_before ||
              std::string(buffer) == at_after)
      << buffer;
}

// Each pair runs through the view and NUL-terminated forms, relaxed and strict. The 30-digit rows
// compare numbers wider than 64 bits. "1a" before "a" orders '1' below 'a' by byte value.
TEST(AutoDigitStrCmpTest, Order) {
  const struct {
    const char* a;
    const char* b;
    int relaxed;
    int strict;
  } kCases[] = {
      {"a2", "a10", -1, -1},
      {"a10", "a2", 1, 1},
      {"a01", "a1", 0, -1},  // More leading zeros sort first when strict.
      {"a1", "a01", 0, 1},
      {"a01b", "a1c", -1, -1},
      {"a1b", "a01a", 1, 1},  // Relaxed: the numbers tie and "b" > "a". Strict:
                              // the zeros decide first.
      {"x0", "x000", 0, 1},
      {"abc", "abc", 0, 0},
      {"ab", "abc", -1, -1},
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"a9", "a", 1, 1},
      {"123456789012345678901234567890", "123456789012345678901234567891", -1,
       -1},  // Longer than 64 bits.
      {"\x80", "a", -1,
       -1},  // Bytes from 0x80 up are negative as signed chars.
      {"Z", "a", -1, -1},
      {"1a", "a", -1, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(strings::AutoDigitStrCmp(c.a, c.b, false), c.relaxed)
        << c.a << " vs " << c.b;
    EXPECT_EQ(strings::AutoDigitStrCmp(c.a, c.b, true), c.strict)
        << c.a << " vs " << c.b;
    EXPECT_EQ(strings::AutoDigitStrCmpZ(c.a, c.b, false), c.relaxed)
        << c.a << " vs " << c.b;
    EXPECT_EQ(strings::AutoDigitStrCmpZ(c.a, c.b, true), c.strict)
        << c.a << " vs " << c.b;
  }
}

}  // namespace
