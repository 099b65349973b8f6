/*
 * Table tests for the two text helpers: each case passes a literal through the function and
 * compares the result with the expected value. SCOPED_TRACE names the input when a case fails.
 */
#include "Ravelin/Fleetdesk/FleetdeskText.h"

#include "gtest/gtest.h"

namespace fleetdesk {
namespace {

TEST(FleetdeskTextTest, TrimsUnicodeBlanksAndTabsButNoLineBreaks) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  // These cases mark the border of the trim set: line breaks, the line separator and the
  // zero-width space stay; inner spaces stay; and a text made only of blanks becomes empty.
  const Case cases[] = {
      {"  token\t", "token"},
      {"\xC2\xA0token\xE3\x80\x80", "token"},  // NBSP, ideographic
      {"\xE2\x80\x80\xE2\x80\x8A token \xE2\x80\xAF",
       "token"},                                   // U+2000, 200A, 202F
      {"\xE1\x9A\x80\xE2\x81\x9Ftoken", "token"},  // U+1680, U+205F
      {"token\n", "token\n"},
      {"\r\ntoken", "\r\ntoken"},
      {"token\xE2\x80\xA8", "token\xE2\x80\xA8"},  // line separator
      {"\xE2\x80\x8Btoken", "\xE2\x80\x8Btoken"},  // zero width: not Zs
      {"a b", "a b"},
      {" \t \xC2\xA0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimBlanksAndTabs(c.text), c.trimmed);
  }
}

TEST(FleetdeskTextTest, UuidsInTheirTextualForm) {
  struct Case {
    const char* text;
    bool uuid;
  };
  // Any mix of hex case passes. The cases rejected are the 32-digit form without hyphens, braces,
  // surrounding whitespace, a non-hex digit, and a string of the right length whose last hyphen
  // sits one place late.
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {"123e4567-E89b-12d3-a456-426614174000", true},
      {"123e4567e89b12d3a456426614174000", false},
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {" 123e4567-e89b-12d3-a456-426614174000", false},
      {"123e4567-e89b-12d3-a456-426614174000\n", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {"123e4567-e89b-12d3-a4566-42661417400", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsUUIDString(c.text), c.uuid);
  }
}

}  // namespace
}  // namespace fleetdesk
