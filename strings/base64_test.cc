/*
 * Tests both encoders in three ways: against RFC 4648 vectors, against Abseil's encoders on random
 * input, and the length helpers on small, huge and negative lengths.
 */
#include "strings/base64.h"

#include <limits>
#include <string>

#include "absl/random/random.h"
#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace {

// RFC 4648 section 10, with and without padding.
TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* padded;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : kCases) {
    // The string starts non-empty so that the expectations show the encoder replaces dest rather
    // than appending to it.
    std::string encoded = "junk";
    strings::WebSafeBase64EscapeWithPadding(c.bytes, &encoded);
    EXPECT_EQ(encoded, c.padded);
    std::string unpadded = c.padded;
    // Strips the trailing "=" to get the unpadded form. For "", find_last_not_of gives npos, and
    // npos + 1 wraps to 0, so the empty string stays empty.
    unpadded.erase(unpadded.find_last_not_of('=') + 1);
    strings::LegacyBase64EscapeWithoutPadding(c.bytes, &encoded);
    EXPECT_EQ(encoded, unpadded);
  }
}

TEST(Base64Test, AlphabetsDifferInTheLastTwoCharacters) {
  std::string encoded;
  // Bytes 0xfb 0xff split into the 6-bit groups 62, 63 and 60 (the last filled out with zero
  // bits). So the alphabet's characters at indices 62 and 63 appear first, followed by "8".
  strings::LegacyBase64EscapeWithoutPadding("\xfb\xff", &encoded);
  EXPECT_EQ(encoded, "+/8");
  strings::WebSafeBase64EscapeWithPadding("\xfb\xff", &encoded);
  EXPECT_EQ(encoded, "-_8=");
}

TEST(Base64Test, MatchesAbseilOnRandomInput) {
  absl::BitGen gen;
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(absl::Uniform<size_t>(gen, 0, 64), '\0');
    for (char& b : bytes)
      b = static_cast<char>(absl::Uniform<unsigned>(gen, 0, 256));
    std::string legacy;
    strings::LegacyBase64EscapeWithoutPadding(bytes, &legacy);
    std::string expected =
        absl::Base64Escape(bytes);  // Standard alphabet, padded.
    // Abseil's standard encoder pads, so its padding is stripped before comparing with the
    // unpadded legacy output.
    expected.erase(expected.find_last_not_of('=') + 1);
    EXPECT_EQ(legacy, expected);
    std::string web_safe;
    strings::WebSafeBase64EscapeWithPadding(bytes, &web_safe);
    std::string unpadded_web_safe =
        absl::WebSafeBase64Escape(bytes);  // Web-safe alphabet, unpadded.
    // Abseil's web-safe encoder does not pad, so the padded output must start with its text, reach
    // (size + 2) / 3 * 4 characters, and hold only "=" after it.
    EXPECT_EQ(web_safe.substr(0, unpadded_web_safe.size()), unpadded_web_safe);
    EXPECT_EQ(web_safe.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(web_safe.find_first_not_of('=', unpadded_web_safe.size()),
              std::string::npos);
  }
}

TEST(Base64Test, Lengths) {
  // The cases include int max, which caps both forms. They also include 1610612733 = 3 *
  // 536870911, which gives 2147483644 just under the cap, and -1, which counts as 0.
  const struct {
    int input;
    int padded;
    int unpadded;
  } kCases[] = {
      {0, 0, 0},
      {1, 4, 2},
      {2, 4, 3},
      {3, 4, 4},
      {4, 8, 6},
      {5, 8, 7},
      {6, 8, 8},
      {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
       std::numeric_limits<int>::max()},
      {1610612733, 2147483644, 2147483644},
      {-1, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(strings::CalculateBase64EscapedLen(c.input, true), c.padded)
        << c.input;
    EXPECT_EQ(strings::CalculateBase64EscapedLen(c.input), c.padded) << c.input;
    EXPECT_EQ(strings::CalculateWebSafeBase64EscapeWithPaddingLen(c.input),
              c.padded)
        << c.input;
    EXPECT_EQ(strings::CalculateBase64EscapedLen(c.input, false), c.unpadded)
        << c.input;
    EXPECT_EQ(strings::CalculateWebSafeBase64EscapedLen(c.input), c.unpadded)
        << c.input;
  }
}

}  // namespace
