#include "absl/strings/charset.h"

#include <cctype>

#include "gtest/gtest.h"

namespace {

TEST(CharSetTest, MembershipOverAllBytes) {
  constexpr absl::CharSet kSet("a,\xff");
  static_assert(kSet.contains(','));
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(kSet.contains(ch), c == 'a' || c == ',' || c == 0xff) << c;
    EXPECT_EQ(absl::CharSet::AsciiAlphanumerics().contains(ch),
              c < 128 && std::isalnum(c))
        << c;
    EXPECT_EQ(absl::CharSet::AsciiWhitespace().contains(ch),
              c < 128 && std::isspace(c))
        << c;
    EXPECT_EQ(absl::CharSet::AsciiPunctuation().contains(ch),
              c < 128 && std::ispunct(c))
        << c;
    EXPECT_EQ(absl::CharSet::AsciiHexDigits().contains(ch),
              c < 128 && std::isxdigit(c))
        << c;
    EXPECT_EQ((~kSet).contains(ch), !kSet.contains(ch)) << c;
    EXPECT_EQ(absl::CharSet::Char(ch).contains(ch), true) << c;
  }
  EXPECT_TRUE(absl::CharSet().empty());
  EXPECT_FALSE(kSet.empty());
  EXPECT_TRUE((kSet & absl::CharSet::AsciiDigits()).empty());
  EXPECT_TRUE((kSet | absl::CharSet::Char('b')).contains('b'));
  EXPECT_TRUE(absl::CharSet::Range('\0', '\xff').contains('\x80'));
}

}  // namespace
