/*
 * Tests Value's conversions, cross-kind equality, lookup and description text, then the binary
 * coding and the date helpers it relies on. Conversions are a table checked through all four
 * accessors, coding tests round-trip a value of every kind and feed malformed bytes that must each
 * give InvalidArgument, and the date tests pin the reference dates and require seconds to stop
 * changing after one trip to a date and back.
 */
#include "platform/foundation/value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "platform/foundation/date.h"
#include "platform/foundation/value_coding.h"

namespace platform {
namespace {

TEST(ValueTest, NumbersConvertLikeThePlatformsNumbers) {
  struct Case {
    Value value;
    bool as_bool;
    int64_t as_integer;
    int32_t as_int32;
    double as_double;
  };
  // Each row gives one value's expected Boolean, 64-bit, 32-bit and double readings; 0.25 is true
  // yet reads as integer 0, and NaN is true (it is not equal to zero) while its integer readings
  // are 0.
  const Case cases[] = {
      {Value(true), true, 1, 1, 1.0},
      {Value(false), false, 0, 0, 0.0},
      {Value(0), false, 0, 0, 0.0},
      {Value(-3), true, -3, -3, -3.0},
      {Value(0.25), true, 0, 0, 0.25},
      {Value(-1.9), true, -1, -1, -1.9},
      {Value(int64_t{1} << 33 | 5), true, (int64_t{1} << 33) | 5, 5,
       8589934597.0},  // low 32 bits
      {Value(1e300), true, std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int32_t>::max(), 1e300},
      {Value(-1e300), true, std::numeric_limits<int64_t>::min(),
       std::numeric_limits<int32_t>::min(), -1e300},
      {Value(std::nan("")), true, 0, 0, std::nan("")},
      {Value(" 42abc"), true, 42, 42, 42.0},
      {Value("yes"), true, 0, 0, 0.0},
      {Value("No"), false, 0, 0, 0.0},
      {Value("007"), true, 7, 7, 7.0},
      {Value("-0"), false, 0, 0, -0.0},
      {Value("99999999999999999999"), true, std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int32_t>::max(), 1e20},
      {Value(Value::Array{}), false, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    // Failures name the row by its description, since the table has no labels.
    SCOPED_TRACE(c.value.description());
    EXPECT_EQ(c.value.BoolValue(), c.as_bool);
    EXPECT_EQ(c.value.IntegerValue(), c.as_integer);
    EXPECT_EQ(c.value.Int32Value(), c.as_int32);
    // NaN never equals itself, so it is checked by kind; -0.0 does compare equal to 0.0, so the
    // "-0" row cannot tell the sign apart.
    if (std::isnan(c.as_double)) {
      EXPECT_TRUE(std::isnan(c.value.DoubleValue()));
    } else {
      EXPECT_EQ(c.value.DoubleValue(), c.as_double);
    }
  }
}

TEST(ValueTest, NumbersOfEqualValueAreEqualWhateverTheirKind) {
  // No real on either side, so both compare as integers and true reads as 1.
  EXPECT_EQ(Value(1), Value(true));
  EXPECT_EQ(Value(2.0), Value(2));
  EXPECT_NE(Value(2.5), Value(2));
  // A string never equals a number even when it would parse to it, and string and data with the
  // same bytes differ by kind.
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value("ab"), Value::FromData("ab"));
  // Arrays compare element by element with Value's own equality, so 1 and true still match inside
  // them.
  EXPECT_EQ(Value(Value::Array{1, "x"}), Value(Value::Array{true, "x"}));
}

TEST(ValueTest, DictionaryLookup) {
  Value dict(Value::Dictionary{{"a", 1}, {"b", Value::Dictionary{{"c", "d"}}}});
  ASSERT_NE(dict.Find("b"), nullptr);
  EXPECT_EQ(*dict.Find("b")->Find("c"), Value("d"));
  EXPECT_EQ(dict.Find("missing"), nullptr);
  // Find on anything but a dictionary is null rather than an error.
  EXPECT_EQ(Value(3).Find("a"), nullptr);
}

TEST(ValueTest, DescriptionIsReadableAndNested) {
  // Keys are inserted out of order; the expected description lists them sorted.
  Value dict(Value::Dictionary{
      {"memory_usage_in_bytes", "Unknown"},
      {"latency", Value::Array{0.5, 1.25}},
      {"cancelled", false},
      {"config",
       Value::Dictionary{{"ulmet_url", "https://example.invalid/auth"},
                         {"mtu", 1280}}},
      {"empty", Value::Dictionary{}},
  });
  // Only the URL is quoted, since ':' is not a plain-word character; "Unknown" stays bare and
  // false is written as 0.
  EXPECT_EQ(dict.description(),
            "{\n"
            "    cancelled = 0;\n"
            "    config = {\n"
            "        mtu = 1280;\n"
            "        ulmet_url = \"https://example.invalid/auth\";\n"
            "    };\n"
            "    empty = {};\n"
            "    latency = (\n"
            "        0.5,\n"
            "        1.25\n"
            "    );\n"
            "    memory_usage_in_bytes = Unknown;\n"
            "}");
  // A top-level string is never quoted, spaces included.
  EXPECT_EQ(Value("plain text").description(), "plain text");
  // Five bytes: one full group of four, then one.
  EXPECT_EQ(
      Value::FromData(std::string("\x01\x02\x03\x04\x05", 5)).description(),
      "<01020304 05>");
  EXPECT_EQ(Value(ReferenceDate()).description(), "2001-01-01 00:00:00 +0000");
}

TEST(ValueCodingTest, RoundTripsEveryKind) {
  // Covers every kind, including non-ASCII string bytes and data holding a NUL and 0xff, which
  // survive because lengths are explicit.
  const Value original(Value::Dictionary{
      {"b", true},
      {"i", int64_t{-1234567890123}},
      {"r", 2.5},
      {"s", "text \xC3\xA9"},
      {"d", Value::FromData(std::string("\0\xff", 2))},
      {"t", DistantFuture()},
      {"a", Value::Array{1, Value::Array{}, Value::Dictionary{}}},
  });
  absl::StatusOr<Value> decoded = DecodeValue(EncodeValue(original));
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_EQ(*decoded, original);
}

TEST(ValueCodingTest, RefusesMalformedInput) {
  const std::string good =
      EncodeValue(Value(Value::Dictionary{{"k", Value::Array{1, 2}}}));
  std::string nested;
  // Each array claims one element, which passes the count check, so only the depth limit can stop
  // it.
  for (int i = 0; i < 100; ++i) nested += "a\x01";
  // "\xff\xff\xff\xff\x0f" is a count of 4294967295 with nothing left; `good` without its last
  // byte cuts off the second integer's varint.
  const std::string cases[] = {
      "",  // nothing
      "s\x05"
      "ab",                     // string longer than the input
      "a\xff\xff\xff\xff\x0f",  // count far beyond the input
      "D\x02\x01"
      "kF\x01"
      "kT",         // duplicate key
      "x",          // unknown tag
      "r\x01\x02",  // truncated real
      good + "F",   // trailing bytes
      good.substr(0, good.size() - 1),
      nested,  // nested too deeply
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(DecodeValue(bytes).status().code(),
              absl::StatusCode::kInvalidArgument)
        << absl::CEscape(bytes);
  }
}

TEST(DateTest, ReferenceDateAndDistantFuture) {
  // The reference date is the start of 2001 in UTC and the distant future the start of 4001.
  EXPECT_EQ(ReferenceDate(),
            absl::FromCivil(absl::CivilSecond(2001, 1, 1, 0, 0, 0),
                            absl::UTCTimeZone()));
  EXPECT_EQ(DistantFuture(),
            absl::FromCivil(absl::CivilSecond(4001, 1, 1, 0, 0, 0),
                            absl::UTCTimeZone()));
  EXPECT_EQ(TimeIntervalSinceReferenceDate(DistantFuture()),
            kDistantFutureSinceReferenceDate);
  // 1.5 seconds becomes exactly 1500 ms after the reference date.
  EXPECT_EQ(DateWithTimeIntervalSinceReferenceDate(1.5),
            ReferenceDate() + absl::Milliseconds(1500));
}

// A date read from its seconds and written again keeps its seconds: an
// archive that is loaded and stored does not drift.
TEST(DateTest, SecondsSurviveALoadAndAStore) {
  // Seconds of both signs, fractions with no exact binary form, and magnitudes out to the distant
  // future.
  const double cases[] = {
      0.0,
      1.5,
      -1.5,
      0.1,
      -2.000000000123,
      8589934591.9999981,  // found drifting by a unit in the last place
      1e10 + 0.123456,
      -9e17,
      kDistantFutureSinceReferenceDate,
  };
  for (double seconds : cases) {
    SCOPED_TRACE(seconds);
    const double once = TimeIntervalSinceReferenceDate(
        DateWithTimeIntervalSinceReferenceDate(seconds));
    // The first trip may move the value by rounding, but the second must give `once` back exactly.
    EXPECT_EQ(TimeIntervalSinceReferenceDate(
                  DateWithTimeIntervalSinceReferenceDate(once)),
              once);
    // Within a quarter nanosecond (the date's own resolution), or exact
    // where the seconds are coarser than that.
    EXPECT_NEAR(once, seconds, std::max(1.25e-10, std::fabs(seconds) * 1e-16));
  }
  // The same holds through an archive: re-encoding the decoded date gives byte-identical output.
  const std::string archived = EncodeValue(
      Value(DateWithTimeIntervalSinceReferenceDate(8589934591.9999981)));
  absl::StatusOr<Value> loaded = DecodeValue(archived);
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  EXPECT_EQ(EncodeValue(*loaded), archived);
}

}  // namespace
}  // namespace platform
