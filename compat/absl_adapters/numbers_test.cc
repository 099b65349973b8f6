/*
 * Runs a table of texts and bases through the parser, checking the result and, on success, the
 * value. It then writes five int64 values, both limits among them, and compares each output with
 * std::to_string.
 */
#include "compat/absl_adapters/numbers.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace {

TEST(NumbersAdapterTest, ParsesUnsignedInAnyBase) {
  struct Case {
    const char* text;
    int base;
    bool ok;
    uint64_t value;
  };
  // 18446744073709551615 is 2^64-1 and parses, and one more overflows. In base 2, "2" fails
  // because only 0 and 1 are digits. In base 0, "017" is octal: 1*8+7 = 15.
  for (const Case& c : {
           Case{"255", 10, true, 255},
           Case{"ff", 16, true, 255},
           Case{"0x1F", 16, true, 31},
           Case{"0x1F", 0, true, 31},
           Case{"017", 0, true, 15},
           Case{"z", 36, true, 35},
           Case{" \t42\n", 10, true, 42},
           Case{"+7", 10, true, 7},
           Case{"18446744073709551615", 10, true,
                std::numeric_limits<uint64_t>::max()},
           Case{"18446744073709551616", 10, false, 0},
           Case{"-1", 10, false, 0},
           Case{"12a", 10, false, 0},
           Case{"", 10, false, 0},
           Case{"2", 2, false, 0},
       }) {
    uint64_t value = 0;
    EXPECT_EQ(absl_adapters::ParseUint64InBase(c.text, &value, c.base), c.ok)
        << c.text << " base " << c.base;
    // The value is compared only on success, because a failed parse leaves whatever abseil wrote
    // there.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(NumbersAdapterTest, WritesDecimalAndEndsAtTheTerminator) {
  for (int64_t value : {int64_t{0}, int64_t{-5}, int64_t{1234567890123},
                        std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max()}) {
    char buffer[32];
    // Prefilled with 'x', so a terminator that is never written makes *end fail its check.
    std::memset(buffer, 'x', sizeof(buffer));
    char* end = absl_adapters::WriteInt64Decimal(value, buffer);
    EXPECT_EQ(*end, '\0');
    // The minimum, -9223372036854775808, is 20 characters, the longest case; with its terminator
    // it fills 21 bytes.
    EXPECT_EQ(std::string(buffer, end), std::to_string(value));
  }
}

}  // namespace
