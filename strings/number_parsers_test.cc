// Parsers of numbers in text: leading values, fixed-width hex, unit suffixes
// and digit scanners.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "absl/random/random.h"
#include "absl/strings/numbers.h"
#include "compat/absl_adapters/numbers.h"
#include "gtest/gtest.h"
#include "strings/comma_locale_test_util.h"
#include "strings/numbers.h"

namespace {

// Table-driven tests of the number parsers. Each row gives an input text and what every parser
// under test must return for it, and the loop checks them all, streaming the text as the failure
// message. The defaults passed to the Leading parsers (-1, 7, -9, 9) make a fallback easy to see
// in the expected columns. Outputs start at 99 where a row must show whether the parser wrote
// them. One test checks safe_strtosize_t_base against the Abseil adapter on random input.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();

// Base 0 follows the C prefixes, so "0x10" is 16 and "010" is octal 8, while the Dec form reads 0
// and 10. Values past the int32 range clamp to its limits instead of falling back.
TEST(ParseLeadingValueTest, SignedThirtyTwoBit) {
  const struct {
    const char* text;
    int32_t base0;   // ParseLeadingInt32Value
    int32_t base10;  // ParseLeadingDec32Value
  } kCases[] = {
      {"42", 42, 42},
      {"  -17 apples", -17, -17},
      {"+8", 8, 8},
      {"0x10", 16, 0},  // Base 10 reads the "0" and stops at the "x".
      {"010", 8, 10},
      {"99999999999", kInt32Max, kInt32Max},
      {"-99999999999", kInt32Min, kInt32Min},
      {"999999999999999999999999", kInt32Max, kInt32Max},
      {"abc", -1, -1},  // No digit: the default.
      {"", -1, -1},
      {"-", -1, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(strings::ParseLeadingInt32Value(c.text, -1), c.base0) << c.text;
    EXPECT_EQ(strings::ParseLeadingDec32Value(c.text, -1), c.base10) << c.text;
  }
}

// A negative text whose magnitude fits wraps modulo 2^32: "-5" is 2^32 - 5 = 4294967291. At a
// magnitude of 2^32 or more the result clamps to the maximum instead.
TEST(ParseLeadingValueTest, UnsignedThirtyTwoBit) {
  const struct {
    const char* text;
    uint32_t base0;   // ParseLeadingUInt32Value
    uint32_t base10;  // ParseLeadingUDec32Value
  } kCases[] = {
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967295u, 4294967295u},  // 2^32: clamped.
      {"-1", 4294967295u, 4294967295u},          // The low 32 bits.
      {"-5", 4294967291u, 4294967291u},
      {"-4294967296", 4294967295u, 4294967295u},  // A magnitude of 2^32.
      {"-99999999999999999999", 4294967295u, 4294967295u},
      {"0xff", 255u, 0u},
      {" 12x", 12u, 12u},
      {"x12", 7u, 7u},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(strings::ParseLeadingUInt32Value(c.text, 7), c.base0) << c.text;
    EXPECT_EQ(strings::ParseLeadingUDec32Value(c.text, 7), c.base10) << c.text;
  }
}

// Only Hex64 reads "ff". It also takes a 0x prefix ("0x1f" is 31) and reads "077" as 0x77, where
// base 0 gives octal 63. Overflow clamps to each type's limits.
TEST(ParseLeadingValueTest, SixtyFourBit) {
  const struct {
    const char* text;
    int64_t int64;    // ParseLeadingInt64Value
    int64_t dec64;    // ParseLeadingDec64Value
    uint64_t uint64;  // ParseLeadingUInt64Value
    uint64_t hex64;   // ParseLeadingHex64Value
    uint64_t udec64;  // ParseLeadingUDec64Value
  } kCases[] = {
      {"123", 123, 123, 123, 0x123, 123},
      {"0x1f", 31, 0, 31, 31, 0},
      {"ff", -9, -9, 9, 255, 9},
      {"-1", -1, -1, kUint64Max, kUint64Max,
       kUint64Max},  // strtoull negates modulo 2^64.
      {"99999999999999999999", kInt64Max, kInt64Max, kUint64Max, kUint64Max,
       kUint64Max},
      {"-99999999999999999999", kInt64Min, kInt64Min, kUint64Max, kUint64Max,
       kUint64Max},
      {"\t 077", 63, 77, 63, 0x77, 77},
      {"", -9, -9, 9, 9, 9},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(strings::ParseLeadingInt64Value(c.text, -9), c.int64) << c.text;
    EXPECT_EQ(strings::ParseLeadingDec64Value(c.text, -9), c.dec64) << c.text;
    EXPECT_EQ(strings::ParseLeadingUInt64Value(c.text, 9), c.uint64) << c.text;
    EXPECT_EQ(strings::ParseLeadingHex64Value(c.text, 9), c.hex64) << c.text;
    EXPECT_EQ(strings::ParseLeadingUDec64Value(c.text, 9), c.udec64) << c.text;
  }
}

TEST(ParseLeadingValueTest, LongTextsAndViewsWithoutTerminator) {
  // Past the 47 bytes kept on the stack, and a view whose next byte is a digit
  // that must not be read.
  const std::string long_text = std::string(60, ' ') + "12345";
  // 60 spaces and five digits make 65 bytes, more than the 47 kept on the stack.
  EXPECT_EQ(strings::ParseLeadingInt32Value(long_text, 0), 12345);
  const std::string digits = "123456";
  EXPECT_EQ(strings::ParseLeadingInt64Value(
                absl::string_view(digits).substr(0, 3), 0),
            123);
}

// A hex float is read too ("0x1p4" is 1 × 2^4 = 16), and trailing text is ignored. Text with no
// digits gives the default.
TEST(ParseLeadingValueTest, Double) {
  const struct {
    const char* text;
    double expected;
  } kCases[] = {
      {"1.5", 1.5},  {"  -2e3xyz", -2000},
      {"0x1p4", 16}, {"inf", std::numeric_limits<double>::infinity()},
      {"1e999", -1},  // Out of range: the default.
      {"abc", -1},   {".", -1},
      {"", -1},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(strings::ParseLeadingDoubleValue(c.text, -1), c.expected)
        << c.text;
}

// Matching ignores case and leading whitespace. In these rows a letter or digit after the word
// ("yess", "true1") means no match, but punctuation ("YES!") or a space does not.
TEST(ParseLeadingValueTest, Bool) {
  const struct {
    const char* text;
    int expected;  // 0, 1, or -1 for the default.
  } kCases[] = {
      {"1", 1},     {"0", 0},           {"y", 1},    {"Y", 1},  {"n", 0},
      {"N", 0},     {" Yes", 1},        {"YES!", 1}, {"no", 0}, {"tRuE", 1},
      {"False", 0}, {"true1", -1},      {"on", -1},  {"", -1},  {"x", -1},
      {"yess", -1}, {"\t\nno more", 0},
  };
  for (const auto& c : kCases) {
    for (bool deflt : {false, true}) {
      // A -1 row must return whichever default is passed, so each row runs with both defaults.
      const bool expected = c.expected < 0 ? deflt : c.expected == 1;
      EXPECT_EQ(strings::ParseLeadingBoolValue(c.text, deflt), expected)
          << c.text;
    }
  }
}

TEST(ParseLeadingValueTest, IgnoresTheProcessLocale) {
  strings_testing::ScopedCommaLocale comma_locale;
  if (!comma_locale.active())
    GTEST_SKIP() << "localedef cannot build a comma locale here";
  // Under a comma-decimal locale, "." stays the decimal mark and "2,5" stops at the comma.
  EXPECT_EQ(strings::ParseLeadingDoubleValue("2.5", 0), 2.5);
  EXPECT_EQ(strings::ParseLeadingDoubleValue("2,5", 0), 2);
}

// StringToFp takes exactly 16 hex digits, HexStringToUint128 from 1 to 32.
TEST(FixedHexTest, Parse) {
  const struct {
    const char* text;
    bool fp_ok;
    uint64_t fp;
    bool u128_ok;
    absl::uint128 u128;
  } kCases[] = {
      {"0123456789abcdef", true, 0x0123456789abcdefu, true,
       0x0123456789abcdefu},
      {"FEDCBA9876543210", true, 0xfedcba9876543210u, true,
       0xfedcba9876543210u},
      {"0123456789abcde", false, 0, true, 0x0123456789abcdeu},  // 15 digits.
      {"0123456789abcdef0", false, 0, true,
       absl::MakeUint128(0, 0x123456789abcdef0u)},  // 17.
      {"1", false, 0, true, 1},
      {"ffffffffffffffffffffffffffffffff", false, 0, true, absl::Uint128Max()},
      {"1ffffffffffffffffffffffffffffffff", false, 0, false, 0},  // 33 digits.
      {"", false, 0, false, 0},
      {"0123456789abcdeg", false, 0, false, 0},
      {"12 4", false, 0, false, 0},
  };
  for (const auto& c : kCases) {
    // fp is compared only on success. u128 is compared on every row, and failing rows expect 0
    // there, not 99.
    uint64_t fp = 99;
    EXPECT_EQ(strings::StringToFp(c.text, &fp), c.fp_ok) << c.text;
    if (c.fp_ok) {
      EXPECT_EQ(fp, c.fp) << c.text;
    }
    absl::uint128 u128 = 99;
    EXPECT_EQ(strings::HexStringToUint128(c.text, &u128), c.u128_ok) << c.text;
    EXPECT_EQ(u128, c.u128) << c.text;
  }
}

// K, M, G and T in either case multiply by powers of 1024: "3G" is 3 × 2^30 = 3221225472. A
// product past 64 bits saturates at the maximum.
TEST(KmgtTest, Parse) {
  const struct {
    const char* text;
    uint64_t expected;
  } kCases[] = {
      {"10k", 10240},
      {"10K", 10240},
      {"3G", 3221225472u},
      {"2m", 2097152},
      {"1T", uint64_t{1} << 40},
      {"42", 42},
      {"", 0},
      {"5kB", 5120},  // Only the character right after the number counts.
      {"16777216T", kUint64Max},  // 2^64 would wrap to 0: saturated.
      {"18446744073709551615K", kUint64Max},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(strings::atoi_kmgt(c.text), c.expected) << c.text;
}

// The message upper-cases the suffix ('x' shows as 'X'). The dots are escaped because the pattern
// is a regular expression.
TEST(KmgtDeathTest, UnknownSuffixIsFatal) {
  EXPECT_DEATH(
      strings::atoi_kmgt("12x"),
      "Invalid mnemonic: 'X'; should be one of 'K', 'M', 'G', and 'T'\\.");
  EXPECT_DEATH(strings::atoi_kmgt("1.5G"), "Invalid mnemonic: '\\.'");
}

// Base 0 picks the base from a 0x or 0 prefix, and bases outside 2 to 36 fail. A failed parse may
// still write: "12a" leaves 12, 2^64 leaves the maximum, and blank text leaves 0.
TEST(DigitScannersTest, SafeStrtosizeTBase) {
  const struct {
    const char* text;
    int base;
    bool ok;
    size_t value;
  } kCases[] = {
      {"123", 10, true, 123},
      {"  42\t", 10, true, 42},
      {"+7", 10, true, 7},
      {"-7", 10, false, 0},
      {"0x1F", 0, true, 31},
      {"0x1F", 16, true, 31},
      {"1F", 16, true, 31},
      {"017", 0, true, 15},
      {"17", 0, true, 17},
      {"z", 36, true, 35},
      {"12", 1, false, 0},
      {"12", 37, false, 0},
      {"12a", 10, false, 12},
      {"18446744073709551615", 10, true, std::numeric_limits<size_t>::max()},
      {"18446744073709551616", 10, false, std::numeric_limits<size_t>::max()},
      {"", 10, false, 0},
      {" ", 10, false, 0},
  };
  for (const auto& c : kCases) {
    size_t value = 99;
    EXPECT_EQ(strings::safe_strtosize_t_base(c.text, &value, c.base), c.ok)
        << c.text << " base " << c.base;
    EXPECT_EQ(value, c.value) << c.text << " base " << c.base;
  }
}

// The alphabet mixes digits, hex and prefix letters, signs and whitespace. sizeof minus 1 excludes
// the NUL, and bases 0 to 37 include invalid ones. Both the results and the written values must
// match.
TEST(DigitScannersTest, SafeStrtosizeTBaseMatchesAbseil) {
  absl::BitGen gen;
  constexpr char kAlphabet[] = "0123456789abcdefxXzZ+- \t";
  for (int i = 0; i < 5000; ++i) {
    std::string text(absl::Uniform<size_t>(gen, 0, 24), ' ');
    for (char& c : text)
      c = kAlphabet[absl::Uniform<size_t>(gen, 0, sizeof(kAlphabet) - 1)];
    const int base = absl::Uniform<int>(gen, 0, 38);
    size_t ours = 0;
    uint64_t theirs = 0;
    EXPECT_EQ(strings::safe_strtosize_t_base(text, &ours, base),
              absl_adapters::ParseUint64InBase(text, &theirs, base))
        << text << " base " << base;
    EXPECT_EQ(ours, theirs) << text << " base " << base;
  }
}

// On success the view moves past the digits. On overflow the call fails and leaves the view
// unchanged.
TEST(DigitScannersTest, ConsumeLeadingDigits) {
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
    const char* rest;
  } kCases[] = {
      {"123abc", true, 123, "abc"},
      {"007", true, 7, ""},
      {"18446744073709551615x", true, kUint64Max, "x"},
      {"18446744073709551616", false, 0,
       "18446744073709551616"},  // 2^64 does not fit.
      {"abc", false, 0, "abc"},
      {"", false, 0, ""},
  };
  for (const auto& c : kCases) {
    absl::string_view text = c.text;
    uint64_t value = 0;
    EXPECT_EQ(strings::ConsumeLeadingDigits(&text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// Leading zeros go, but a run reaching the end keeps one: "000" becomes "0", while "0a" becomes
// "a".
TEST(DigitScannersTest, ConsumeStrayLeadingZeroes) {
  const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"0012", "12"}, {"000", "0"}, {"0", "0"}, {"00", "0"},
      {"10", "10"},   {"0a", "a"},  {"", ""},   {"0.5", ".5"},
  };
  for (const auto& c : kCases) {
    std::string text = c.text;
    strings::ConsumeStrayLeadingZeroes(&text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// An n of zero or below is true even for "z".
TEST(DigitScannersTest, HexDigitsPrefix) {
  EXPECT_TRUE(strings::HexDigitsPrefix("09afAF", 6));
  EXPECT_TRUE(strings::HexDigitsPrefix("abcz", 3));
  EXPECT_FALSE(strings::HexDigitsPrefix("abcz", 4));
  EXPECT_TRUE(strings::HexDigitsPrefix("z", 0));
  EXPECT_TRUE(strings::HexDigitsPrefix("z", -1));
}

}  // namespace
