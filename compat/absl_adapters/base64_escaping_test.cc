/*
 * Checks the adapter against the RFC 4648 vectors, both padded and unpadded. It also checks that
 * the last two characters of output come from whichever alphabet the caller passes.
 */
#include "compat/absl_adapters/base64_escaping.h"

#include <string>

#include "gtest/gtest.h"

namespace {

constexpr char kStandard[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafe[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// RFC 4648, section 10, with and without padding; then the alphabet's last two
// characters.
TEST(Base64EscapingAdapterTest,
     EncodesTheRfcVectorsWithTheCallersAlphabetAndPadding) {
  struct Case {
    const char* input;
    const char* padded;
    const char* unpadded;
  };
  for (const Case& c :
       {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
        Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
        Case{"fooba", "Zm9vYmE=", "Zm9vYmE"},
        Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"}}) {
    // The output starts non-empty, so each check also shows that the call replaces the contents
    // rather than appending.
    std::string out = "old contents";
    absl_adapters::Base64EscapeWithAlphabet(c.input, &out, true, kStandard);
    EXPECT_EQ(out, c.padded) << c.input;
    absl_adapters::Base64EscapeWithAlphabet(c.input, &out, false, kStandard);
    EXPECT_EQ(out, c.unpadded) << c.input;
  }
  std::string out;
  // The bytes 0xfb 0xff split into the sextets 62, 63 and 60 (the last padded with two zero bits).
  // These pick the alphabet's last two characters, then '8', then one '='.
  absl_adapters::Base64EscapeWithAlphabet("\xfb\xff", &out, true, kStandard);
  EXPECT_EQ(out, "+/8=");
  absl_adapters::Base64EscapeWithAlphabet("\xfb\xff", &out, true, kWebSafe);
  EXPECT_EQ(out, "-_8=");
}

}  // namespace
