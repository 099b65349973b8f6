/*
 * Checks both case functions against fixed tables of UTF-8 bytes: ASCII, empty, accented, Turkish
 * and Greek inputs. SCOPED_TRACE labels each failing row with its input.
 */
#include "platform/foundation/string_case.h"

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(StringCaseTest, LowercaseFollowsUnicode) {
  struct Case {
    const char* text;
    const char* lower;
  };
  // The İ row shows full mapping: one two-byte character becomes two characters in three bytes,
  // because the root locale applies no Turkish rule.
  const Case cases[] = {
      {"FIXED_SERVERS", "fixed_servers"},
      {"Pac_Script", "pac_script"},
      {"", ""},
      {"\xC3\x84"
       "B",
       "\xC3\xA4"
       "b"},                                     // ÄB
      {"\xC4\xB0", "i\xCC\x87"},                 // İ: i and a combining dot
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LowercaseString(c.text), c.lower);
  }
}

TEST(StringCaseTest, CaseInsensitiveEqualityFoldsFully) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Rows mix matches with near misses. A trailing blank makes the strings differ, and ß folding to
  // ss lets strings of different lengths match.
  const Case cases[] = {
      {"cacheable", "Cacheable", true},
      {"CACHEABLE", "cacheable", true},
      {"cacheable", "cacheable ", false},
      {"", "", true},
      {"abc-DEF-0123", "ABC-def-0123", true},
      {"STRASSE",
       "stra\xC3\x9F"
       "e",
       true},                          // ß folds to ss
      {"\xC3\x84", "\xC3\xA4", true},  // Ä, ä
      {"a", "b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CaseInsensitiveEquals(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace platform
