/*
 * Checks Varint's lengths, encoders and forward and backward parsers against fixed byte strings.
 * protobuf's CodedOutputStream and CodedInputStream serve as an independent coder. Each value from
 * ValueClasses is encoded by protobuf and must round-trip through every Varint form, and through
 * the 32-bit forms when it fits. Case tables pin which overlong inputs, or inputs with a too-large
 * last byte, the 32- and 64-bit parsers refuse. They also check that Parse64WithLimit reads
 * nothing at or past its limit, and how the backward forms find a varint's start above `base`.
 * Every failing parse must leave its output untouched.
 */
#include "util/varint.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::StringOutputStream;

// Builds a string from byte values, so bytes at or above 0x80 need no escapes.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string ProtobufEncode(uint64_t v) {
  std::string out;
  {
    // The inner scope destroys the coded and plain streams before `out` is returned, which leaves
    // the written bytes in `out`.
    StringOutputStream stream(&out);
    CodedOutputStream coded(&stream);
    coded.WriteVarint64(v);
  }
  return out;
}

// Every bit length from 0 to 64, with the smallest and largest value of each
// and a value in between.
std::vector<uint64_t> ValueClasses() {
  // 1 + 64 × 3 = 193 values. Example for 8 bits: low 0x80, high 0xFF, middle 0x80 | (0x7F & 0x55…)
  // = 0xD5. For 1 bit all three are 1.
  std::vector<uint64_t> values = {0};
  for (int bits = 1; bits <= 64; ++bits) {
    const uint64_t low = uint64_t{1} << (bits - 1);
    // At 64 bits the shift would equal the type width, which is undefined, so all ones is written
    // directly.
    const uint64_t high = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    values.insert(values.end(),
                  {low, high, low | (high >> 1 & 0x5555555555555555u)});
  }
  return values;
}

TEST(VarintTest, KnownEncodings) {
  struct Case {
    uint64_t value;
    std::string bytes;
  };
  // 128 is 0x80 (low 7 bits zero, continuation set) then 0x01. The largest 32-bit value ends in
  // 0x0F, its top 4 bits.
  const Case cases[] = {
      {0, Bytes({0x00})},
      {127, Bytes({0x7f})},
      {128, Bytes({0x80, 0x01})},
      {0xffffffffu, Bytes({0xff, 0xff, 0xff, 0xff, 0x0f})},
      {~uint64_t{0},
       Bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const Case& c : cases) {
    char buf[Varint::kMax64];
    EXPECT_EQ(std::string(buf, Varint::Encode64(buf, c.value)), c.bytes)
        << c.value;
    if (c.value <= 0xffffffffu) {
      EXPECT_EQ(std::string(
                    buf, Varint::Encode32(buf, static_cast<uint32_t>(c.value))),
                c.bytes)
          << c.value;
    }
  }
}

// protobuf's own coder is an independent encoder and decoder: both directions
// agree for every value class, and the lengths and appends agree with the
// bytes.
TEST(VarintTest, AgreesWithProtobufCodedStreams) {
  for (uint64_t v : ValueClasses()) {
    const std::string expected = ProtobufEncode(v);
    char buf[Varint::kMax64];
    ASSERT_EQ(std::string(buf, Varint::Encode64(buf, v)), expected) << v;
    EXPECT_EQ(Varint::Length64(v), static_cast<int>(expected.size())) << v;

    std::string appended = "x";
    Varint::Append64Slow(&appended, v);
    EXPECT_EQ(appended, "x" + expected);

    uint64_t parsed = 0;
    EXPECT_EQ(Varint::Parse64Fallback(expected.data(), &parsed),
              expected.data() + expected.size());
    EXPECT_EQ(parsed, v);
    parsed = 0;
    EXPECT_EQ(Varint::Parse64WithLimit(
                  expected.data(), expected.data() + expected.size(), &parsed),
              expected.data() + expected.size());
    EXPECT_EQ(parsed, v);
    // The first byte is passed sign-extended from int8_t, so it is negative exactly when its
    // continuation bit is set, as Parse64FallbackPair expects.
    const auto [end, pair_value] = Varint::Parse64FallbackPair(
        expected.data(), static_cast<int8_t>(expected[0]));
    EXPECT_EQ(end, expected.data() + expected.size());
    EXPECT_EQ(pair_value, v);
    parsed = 0;
    EXPECT_EQ(Varint::Parse64BackwardSlow(expected.data() + expected.size(),
                                          expected.data(), &parsed),
              expected.data());
    EXPECT_EQ(parsed, v);

    // Our bytes read back through protobuf's decoder.
    CodedInputStream in(reinterpret_cast<const uint8_t*>(buf),
                        static_cast<int>(expected.size()));
    uint64_t decoded = 0;
    EXPECT_TRUE(in.ReadVarint64(&decoded));
    EXPECT_EQ(decoded, v);

    if (v <= 0xffffffffu) {
      const auto v32 = static_cast<uint32_t>(v);
      EXPECT_EQ(std::string(buf, Varint::Encode32(buf, v32)), expected);
      EXPECT_EQ(Varint::Length32(v32), static_cast<int>(expected.size()));
      std::string appended32;
      Varint::Append32Slow(&appended32, v32);
      EXPECT_EQ(appended32, expected);
      uint32_t parsed32 = 0;
      EXPECT_EQ(Varint::Parse32Fallback(expected.data(), &parsed32),
                expected.data() + expected.size());
      EXPECT_EQ(parsed32, v32);
      parsed32 = 0;
      EXPECT_EQ(Varint::Parse32BackwardSlow(expected.data() + expected.size(),
                                            expected.data(), &parsed32),
                expected.data());
      EXPECT_EQ(parsed32, v32);
    }
  }
}

TEST(VarintTest, ForwardParsingRefusesOverlongVarints) {
  struct Case {
    std::string bytes;
    bool valid32;
    bool valid64;
  };
  // Nine FF bytes, so each case below is a tenth byte and possibly more.
  const std::string ten_ff = std::string(9, '\xff');
  // In order: fifth byte 0x10 is above 15; six bytes are too many for 32 bits; a tenth byte of 1
  // is the 64-bit maximum; a tenth byte of 2 is too large; eleven bytes are too many for 64 bits.
  const Case cases[] = {
      {Bytes({0xff, 0xff, 0xff, 0xff, 0x0f}), true, true},
      {Bytes({0xff, 0xff, 0xff, 0xff, 0x10}), false, true},
      {Bytes({0xff, 0xff, 0xff, 0xff, 0x8f, 0x01}), false, true},
      {ten_ff + Bytes({0x01}), false, true},
      {ten_ff + Bytes({0x02}), false, false},
      {ten_ff + Bytes({0x81, 0x00}), false, false},
  };
  for (const Case& c : cases) {
    // Seeded with 7 so a failed parse can be seen to leave the output alone.
    uint32_t v32 = 7;
    EXPECT_EQ(Varint::Parse32Fallback(c.bytes.data(), &v32) != nullptr,
              c.valid32)
        << absl::BytesToHexString(c.bytes);
    if (!c.valid32) {
      EXPECT_EQ(v32, 7u);
    }
    uint64_t v64 = 7;
    EXPECT_EQ(Varint::Parse64Fallback(c.bytes.data(), &v64) != nullptr,
              c.valid64)
        << absl::BytesToHexString(c.bytes);
    if (!c.valid64) {
      EXPECT_EQ(v64, 7u);
      EXPECT_EQ(Varint::Parse64FallbackPair(c.bytes.data(),
                                            static_cast<int8_t>(c.bytes[0]))
                    .first,
                nullptr);
    }
  }
}

TEST(VarintTest, ParseWithLimitNeverReadsAtTheLimit) {
  // With the limit after the first byte, 0x80 still continues into the limit, so the result is
  // null; a limit equal to `p` is null too.
  const std::string two = Bytes({0x80, 0x01});
  uint64_t v = 9;
  EXPECT_EQ(Varint::Parse64WithLimit(two.data(), two.data() + 1, &v), nullptr);
  EXPECT_EQ(Varint::Parse64WithLimit(two.data(), two.data(), &v), nullptr);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(Varint::Parse64WithLimit(two.data(), two.data() + 2, &v),
            two.data() + 2);
  EXPECT_EQ(v, 128u);

  // Nine bytes before the limit, the ninth still continuing: its tenth cannot
  // fit.
  const std::string nine = std::string(9, '\xff');
  EXPECT_EQ(
      Varint::Parse64WithLimit(nine.data(), nine.data() + nine.size(), &v),
      nullptr);
  // Ten or more bytes before the limit: the ordinary rules, including the tenth
  // byte's.
  const std::string ten = nine + Bytes({0x01, 0x55});
  // Ten or more readable bytes send this through Parse64Fallback. The varint ends after the tenth
  // byte, and the trailing 0x55 is not read as part of it.
  EXPECT_EQ(Varint::Parse64WithLimit(ten.data(), ten.data() + ten.size(), &v),
            ten.data() + 10);
  EXPECT_EQ(v, ~uint64_t{0});
  const std::string bad_tenth = nine + Bytes({0x02, 0x55});
  EXPECT_EQ(Varint::Parse64WithLimit(bad_tenth.data(),
                                     bad_tenth.data() + bad_tenth.size(), &v),
            nullptr);
}

TEST(VarintTest, BackwardParsing) {
  struct Case {
    std::string name;
    std::string bytes;  // The varint ends at the end of these bytes.
    int base_offset;    // Lowest allowed position.
    int start32;        // Expected start, or -1 for null.
    int start64;
  };
  // The 32-bit form allows at most 4 continuation bytes before the last, and the 64-bit form at
  // most 9. "run reaches base" stops scanning at offset 1. In "base cuts the run", base leaves
  // five bytes, which fit 32 bits. "fifth byte above 15" has a start that is found, but
  // Parse32Fallback refuses its last byte.
  const Case cases[] = {
      {"two bytes", Bytes({0x80, 0x01}), 0, 0, 0},
      {"after another varint", Bytes({0x05, 0x80, 0x01}), 0, 1, 1},
      {"ends in a continuation byte", Bytes({0x01, 0x80}), 0, -1, -1},
      {"empty", "", 0, -1, -1},
      {"run reaches base", Bytes({0x80, 0x80, 0x80, 0x01}), 1, 1, 1},
      {"five bytes", Bytes({0x81, 0x82, 0x83, 0x84, 0x05}), 0, 0, 0},
      {"six bytes", Bytes({0x81, 0x82, 0x83, 0x84, 0x85, 0x06}), 0, -1, 0},
      {"six bytes, base cuts the run",
       Bytes({0x81, 0x82, 0x83, 0x84, 0x85, 0x06}), 1, 1, 1},
      {"fifth byte above 15", Bytes({0xff, 0xff, 0xff, 0xff, 0x7f}), 0, -1, 0},
      {"ten bytes", std::string(9, '\xff') + Bytes({0x01}), 0, -1, 0},
      {"eleven bytes", std::string(10, '\xff') + Bytes({0x01}), 0, -1, -1},
      {"tenth byte above 1", std::string(9, '\xff') + Bytes({0x02}), 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* begin = c.bytes.data();
    const char* end = begin + c.bytes.size();
    const char* base = begin + c.base_offset;
    uint32_t v32 = 77;
    const char* got32 = Varint::Parse32BackwardSlow(end, base, &v32);
    EXPECT_EQ(got32, c.start32 < 0 ? nullptr : begin + c.start32);
    if (got32 == nullptr) {
      EXPECT_EQ(v32, 77u);  // Untouched on failure.
    }
    uint64_t v64 = 77;
    const char* got64 = Varint::Parse64BackwardSlow(end, base, &v64);
    EXPECT_EQ(got64, c.start64 < 0 ? nullptr : begin + c.start64);
    if (got64 == nullptr) {
      EXPECT_EQ(v64, 77u);
    }
  }
  const std::string two = Bytes({0x80, 0x01});
  uint32_t v = 0;
  ASSERT_EQ(Varint::Parse32BackwardSlow(two.data() + 2, two.data(), &v),
            two.data());
  EXPECT_EQ(v, 128u);

  // The Skip forms find the start without decoding, so a too-large last byte
  // still gives a start.
  const std::string big_fifth = Bytes({0xff, 0xff, 0xff, 0xff, 0x7f});
  EXPECT_EQ(Varint::Skip32BackwardSlow(big_fifth.data() + 5, big_fifth.data()),
            big_fifth.data());
  const std::string six = Bytes({0x81, 0x82, 0x83, 0x84, 0x85, 0x06});
  // Five continuation bytes before the last exceed the 32-bit limit of four, while the 64-bit scan
  // accepts them.
  EXPECT_EQ(Varint::Skip32BackwardSlow(six.data() + 6, six.data()), nullptr);
  EXPECT_EQ(Varint::Skip64BackwardSlow(six.data() + 6, six.data()), six.data());
}

}  // namespace
