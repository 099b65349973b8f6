#include "strings/round_trip_float.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "absl/random/random.h"
#include "gtest/gtest.h"
#include "strings/comma_locale_test_util.h"

namespace {

using strings::DoubleToBuffer;
using strings::FloatToBuffer;
using strings::kFastToBufferSize;
using strings::RoundTripDtoa;
using strings::RoundTripFtoa;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();

TEST(RoundTripDtoaTest, EdgeCases) {
  const struct {
    double value;
    const char* text;
  } kCases[] = {
      {0.1, "0.1"},                        // 15 digits suffice.
      {0.1 + 0.2, "0.30000000000000004"},  // 17 digits needed.
      {std::numeric_limits<double>::max(),
       "1.7976931348623157e+308"},  // Above the 15-digit threshold.
      {0x1.ffffffffffff5p+1023, "1.7976931348623137e+308"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e21, "1e+21"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247e-324"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RoundTripDtoa(c.value), c.text);
    char buffer[kFastToBufferSize];
    EXPECT_EQ(DoubleToBuffer(c.value, buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

// What printf would give for the same rule, in the C locale.
std::string PrintfRoundTrip(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.15g", value);
  if (std::fabs(value) <= 0x1.ffffffffffff5p+1023 &&
      std::strtod(text, nullptr) == value)
    return text;
  std::snprintf(text, sizeof(text), "%.17g", value);
  return text;
}

double RandomDouble(absl::BitGen& gen) {
  double value;
  do {
    const uint64_t bits = absl::Uniform<uint64_t>(gen);
    std::memcpy(&value, &bits, sizeof(value));
  } while (!std::isfinite(value));
  return value;
}

TEST(RoundTripDtoaTest, RandomDoublesReadBackAndMatchPrintf) {
  absl::BitGen gen;
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover every exponent; short decimals cover the
    // 15-digit road.
    const double value = i % 2 == 0
                             ? RandomDouble(gen)
                             : std::round(absl::Uniform(gen, -1e6, 1e6)) / 1000;
    const std::string text = RoundTripDtoa(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    EXPECT_EQ(text, PrintfRoundTrip(value));
  }
}

TEST(RoundTripFtoaTest, EdgeCases) {
  const struct {
    float value;
    const char* text;
  } kCases[] = {
      {1.0f, "1"},
      {0.1f, "0.1"},
      {1e8f, "1e+08"},
      {1e-5f, "1e-05"},
      {1e-4f, "0.0001"},  // Float(1e-4) is below 1e-4 as a double; the notation
                          // is chosen in float precision.
      {std::nextafter(1e-4f, 0.0f), "9.999999e-05"},
      {0.001f, "0.001"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {-2.5f, "-2.5"},
      {123456.789f, "123456.79"},
      {0.99999994f, "0.99999994"},
      {10000000.0f, "10000000"},
      {99999992.0f, "99999992"},  // The integer is written whole.
      {4194303.75f, "4194303.8"},
      {2097152.25f, "2097152.2"},  // An exact tie between two last digits goes
                                   // to the even one.
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {1.5e-42f, "1.5e-42"},
      {1e30f, "1e+30"},
      {kInfF, "inf"},
      {-kInfF, "-inf"},
      {std::nanf(""), "nan"},
      {-std::nanf(""), "nan"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RoundTripFtoa(c.value), c.text);
    char buffer[kFastToBufferSize];
    EXPECT_EQ(FloatToBuffer(c.value, buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

// A decimal text's significant digits without trailing zeros, and the power of
// ten of the first one.
struct Significand {
  std::string digits;
  int exponent = 0;
  bool operator==(const Significand&) const = default;
};

Significand SignificandOf(const std::string& text) {
  Significand s;
  int point = -1;  // Digits before the decimal point, counting leading zeros.
  int position = 0;
  int first = -1;
  size_t i = 0;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    const char c = text[i];
    if (c == '-') continue;
    if (c == '.') {
      point = position;
      continue;
    }
    if (first < 0 && c == '0') {
      ++position;
      continue;
    }
    if (first < 0) first = position;
    s.digits.push_back(c);
    ++position;
  }
  if (point < 0) point = position;
  const int exponent = i < text.size() ? std::atoi(text.c_str() + i + 1) : 0;
  while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
  s.exponent = point - first - 1 + exponent;
  return s;
}

// The ends of the interval around a positive float that its text must fall
// strictly inside.
void IntervalEnds(float value, double* lo, double* hi) {
  *lo = (static_cast<double>(value) + std::nextafter(value, 0.0f)) / 2;
  *hi = 2 * static_cast<double>(value) - *lo;
}

// Compares with the shortest round-trip digits of std::to_chars. They agree
// except in three known places, which the test checks for what they are:
//  - powers of two: to_chars may use the wider gap above, so our text can need
//  more digits;
//  - exact ties: to_chars may land exactly on an end of the interval, which we
//  exclude;
//  - integers from 2^24 up to 1e8, which we write whole while to_chars may
//  round their last digits to zeros.
TEST(RoundTripFtoaTest, RandomFloatsReadBackAndMatchToChars) {
  absl::BitGen gen;
  int powers_of_two = 0;
  int ties = 0;
  int whole_integers = 0;
  for (int i = 0; i < 100000; ++i) {
    float value;
    const uint32_t bits = absl::Uniform<uint32_t>(gen) & 0x7fffffffu;
    std::memcpy(&value, &bits, sizeof(value));
    if (!std::isfinite(value) || value == 0) continue;
    const std::string ours = RoundTripFtoa(value);
    ASSERT_EQ(std::strtof(ours.c_str(), nullptr), value) << ours;
    ASSERT_EQ(RoundTripFtoa(-value), "-" + ours);
    char theirs[32];
    *std::to_chars(theirs, theirs + sizeof(theirs), value,
                   std::chars_format::scientific)
         .ptr = '\0';
    if (SignificandOf(ours) == SignificandOf(theirs)) continue;
    if (value >= 0x1p24f && value < 1e8f) {
      EXPECT_EQ(ours, std::to_string(static_cast<uint32_t>(value)));
      ++whole_integers;
      continue;
    }
    int exponent;
    if (std::frexp(value, &exponent) == 0.5f) {
      EXPECT_GT(SignificandOf(ours).digits.size(),
                SignificandOf(theirs).digits.size())
          << ours << " " << theirs;
      ++powers_of_two;
      continue;
    }
    double lo, hi;
    IntervalEnds(value, &lo, &hi);
    const double their_value = std::strtod(theirs, nullptr);
    EXPECT_TRUE(their_value == lo || their_value == hi)
        << "ours " << ours << ", to_chars " << theirs;
    ++ties;
  }
  // Differences are rare; a flood of them means the digit search is off.
  EXPECT_LT(powers_of_two + ties + whole_integers, 1000);
}

TEST(RoundTripFtoaTest, EveryPowerOfTwoReadsBack) {
  for (int exponent = -149; exponent <= 127; ++exponent) {
    const float value = std::ldexp(1.0f, exponent);
    const std::string text = RoundTripFtoa(value);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    double lo, hi;
    IntervalEnds(value, &lo, &hi);
    const double read = std::strtod(text.c_str(), nullptr);
    EXPECT_TRUE(read > lo && read < hi) << text;
  }
}

TEST(RoundTripTest, IgnoresTheProcessLocale) {
  strings_testing::ScopedCommaLocale comma_locale;
  if (!comma_locale.active())
    GTEST_SKIP() << "localedef cannot build a comma locale here";
  EXPECT_EQ(RoundTripDtoa(0.1), "0.1");
  EXPECT_EQ(RoundTripDtoa(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(RoundTripFtoa(2.5f), "2.5");
  EXPECT_EQ(RoundTripFtoa(1.5e-7f), "1.5e-07");
}

}  // namespace
