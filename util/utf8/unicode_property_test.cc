/*
 * Tests the shipped properties and the property classes. For every code point, each shipped
 * property is compared with a set built from ICU white space or general categories plus listed
 * ranges. The comparison goes through its code-point function, its text function, its span
 * function and SpanNot. Further tests cover the tables that have no property object and edge cases
 * of the combinators. They also cover how the generic loops decode bad text, the iterator
 * overloads, ill-formed input in exact-size heap buffers, and building enumerated sets, including
 * the calls that stop the process.
 */
#include "util/utf8/unicode_property.h"

#include <unicode/uchar.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "util/utf8/rune.h"
#include "util/utf8/unicodeprops.h"
#include "util/utf8/unicodetext.h"
#include "util/utf8/utf8_test_util.h"

namespace {

using utf8_testing::Utf8;

// Ranges are inclusive; the result is true when c lies in any of them.
bool InRanges(int c, std::initializer_list<std::pair<int, int>> ranges) {
  for (const auto& [lo, hi] : ranges) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

bool IcuWhitespace(int c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }
// U_GET_GC_MASK gives a one-bit mask for c's general category, so the result is true when c's
// category is any of those in mask.
bool IcuCategory(int c, uint32_t mask) {
  return (U_GET_GC_MASK(c) & mask) != 0;
}

// The expected Chinese set as inclusive ranges. JapaneseSet and KoreanSet follow the same form,
// and the expected CJKLetter set is the union of all three.
bool ChineseSet(int c) {
  return InRanges(c,
                  {{0x3005, 0x3005},   {0x3007, 0x3007},   {0x3021, 0x302D},
                   {0x3038, 0x303B},   {0x3105, 0x312F},   {0x31A0, 0x31BF},
                   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xF900, 0xFA6D},
                   {0xFA70, 0xFAD9},   {0x16FE3, 0x16FE3}, {0x16FF0, 0x16FF1},
                   {0x20000, 0x2A6DF}, {0x2A700, 0x2B739}, {0x2B740, 0x2B81D},
                   {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D},
                   {0x30000, 0x3134A}, {0x31350, 0x323AF}});
}
bool JapaneseSet(int c) {
  return InRanges(c, {{0x3005, 0x3006},
                      {0x3031, 0x3035},
                      {0x303C, 0x303C},
                      {0x3041, 0x3096},
                      {0x3099, 0x30FA},
                      {0x30FC, 0x30FF},
                      {0x31F0, 0x31FF},
                      {0xFF66, 0xFF9F},
                      {0x1AFF0, 0x1AFF3},
                      {0x1AFF5, 0x1AFFB},
                      {0x1AFFD, 0x1AFFE},
                      {0x1B000, 0x1B122},
                      {0x1B132, 0x1B132},
                      {0x1B150, 0x1B152},
                      {0x1B155, 0x1B155},
                      {0x1B164, 0x1B167}});
}
bool KoreanSet(int c) {
  return InRanges(c, {{0x1100, 0x11FF},
                      {0x302E, 0x302F},
                      {0x3131, 0x318E},
                      {0xA960, 0xA97C},
                      {0xAC00, 0xD7A3},
                      {0xD7B0, 0xD7C6},
                      {0xD7CB, 0xD7FB},
                      {0xFFA0, 0xFFBE},
                      {0xFFC2, 0xFFC7},
                      {0xFFCA, 0xFFCF},
                      {0xFFD2, 0xFFD7},
                      {0xFFDA, 0xFFDC}});
}

// One shipped property under each of its access paths, with the set it should equal; every path is
// compared against want.
struct Shipped {
  const char* name;
  const UnicodeProperty* property;
  std::function<bool(int)> is;                     // UnicodeProps::IsX
  std::function<bool(absl::string_view)> is_utf8;  // UnicodeProps::IsUTF8X
  std::function<int(const char*, int)> span;       // UnicodeProps::SpanUTF8X
  std::function<bool(int)>
      want;  // The set, from ICU and the listed code points.
};

std::vector<Shipped> AllShipped() {
  using namespace UnicodeProps;  // NOLINT
  // Code points that Letter holds beyond ICU's letter, mark and number categories.
  auto letter_extra = [](int c) {
    return InRanges(c, {{0x2B, 0x2B},
                        {0x5F, 0x5F},
                        {0x200C, 0x200D},
                        {0x309B, 0x309C},
                        {0x30A0, 0x30A0},
                        {0x32FF, 0x32FF},
                        {0xFF06, 0xFF06},
                        {0xFF0B, 0xFF0B},
                        {0x1F19B, 0x1F19B},
                        {0x1F19E, 0x1F19F},
                        {0x1F1A5, 0x1F1A5},
                        {0x1F23B, 0x1F23B}});
  };
  // Builds a span function from a property object; ThaiLetter uses it in place of a free SpanUTF8
  // function.
  auto span = [](const UnicodeProperty* p) {
    return [p](const char* s, int n) { return p->Span(s, n); };
  };
  return {
      {"Whitespace", Whitespace(), IsWhitespace,
       [](absl::string_view s) { return IsUTF8Whitespace(s); },
       [](const char* s, int n) { return SpanUTF8Whitespace(s, n); },
       IcuWhitespace},
      {"HorizWhitespace", HorizWhitespace(), IsHorizWhitespace,
       IsUTF8HorizWhitespace,
       [](const char* s, int n) { return SpanUTF8HorizWhitespace(s, n); },
       [](int c) {
         // White space minus the listed ranges.
         return IcuWhitespace(c) &&
                !InRanges(c, {{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}});
       }},
      {"Letter", Letter(), IsLetter, IsUTF8Letter,
       [](const char* s, int n) { return SpanUTF8Letter(s, n); },
       [=](int c) {
         // The number categories are included, so digits count as letters.
         return IcuCategory(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK) ||
                letter_extra(c);
       }},
      {"Upper", Upper(), IsUpper, IsUTF8Upper,
       [](const char* s, int n) { return SpanUTF8Upper(s, n); },
       [](int c) { return IcuCategory(c, U_GC_LU_MASK); }},
      {"Lower", Lower(), IsLower, IsUTF8Lower,
       [](const char* s, int n) { return SpanUTF8Lower(s, n); },
       [](int c) { return IcuCategory(c, U_GC_LL_MASK); }},
      {"Title", Title(), IsTitle, IsUTF8Title,
       [](const char* s, int n) { return SpanUTF8Title(s, n); },
       [](int c) { return IcuCategory(c, U_GC_LT_MASK); }},
      {"ThaiLetter", ThaiLetter(),
       [](int c) { return ThaiLetter()->HoldsFor(c); },
       [](absl::string_view s) { return ThaiLetter()->HoldsFor(s); },
       span(ThaiLetter()),
       [](int c) {
         return InRanges(c, {{0x0E01, 0x0E3A}, {0x0E40, 0x0E4E}});
       }},
      {"ChineseLetter", ChineseLetter(), IsChineseLetter, IsUTF8ChineseLetter,
       [](const char* s, int n) { return SpanUTF8ChineseLetter(s, n); },
       ChineseSet},
      {"JapaneseLetter", JapaneseLetter(), IsJapaneseLetter,
       IsUTF8JapaneseLetter,
       [](const char* s, int n) { return SpanUTF8JapaneseLetter(s, n); },
       JapaneseSet},
      {"KoreanLetter", KoreanLetter(), IsKoreanLetter, IsUTF8KoreanLetter,
       [](const char* s, int n) { return SpanUTF8KoreanLetter(s, n); },
       KoreanSet},
      {"KoreanSyllable", KoreanSyllable(), IsKoreanSyllable,
       IsUTF8KoreanSyllable,
       [](const char* s, int n) { return SpanUTF8KoreanSyllable(s, n); },
       [](int c) { return c >= 0xAC00 && c <= 0xD7A3; }},
      {"CJKLetter", CJKLetter(), IsCJKLetter, IsUTF8CJKLetter,
       [](const char* s, int n) { return SpanUTF8CJKLetter(s, n); },
       [](int c) { return ChineseSet(c) || JapaneseSet(c) || KoreanSet(c); }},
  };
}

// Must equal the number of entries AllShipped returns; the instantiation uses it as the parameter
// range.
constexpr int kShippedCount = 12;

// One case per shipped property, each walking every code point.
class EveryCodePointTest : public ::testing::TestWithParam<int> {};

TEST_P(EveryCodePointTest, MatchesItsSet) {
  // An entry added without raising kShippedCount fails here instead of being silently left out of
  // the range.
  ASSERT_EQ(AllShipped().size(), static_cast<size_t>(kShippedCount));
  const Shipped p = AllShipped().at(GetParam());
  SCOPED_TRACE(p.name);
  int mismatches = 0;
  // Stops after five mismatches, so a wrong table reports a few code points instead of thousands.
  for (int c = 0; c <= 0x10FFFF && mismatches < 5; ++c) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Surrogates are never members, whatever want says.
    const bool want = !surrogate && p.want(c);
    if (p.is(c) != want) {
      ADD_FAILURE() << "IsX(" << std::hex << c << ") is " << !want;
      ++mismatches;
    }
    // Only the code-point form is asked about surrogates; the text forms start from an encoding.
    if (surrogate) continue;
    const std::string s = Utf8(c);
    const int n = static_cast<int>(s.size());
    // For one encoded character, Span must take all of it for a member and none of it otherwise,
    // and SpanNot must do the reverse.
    if (p.is_utf8(s) != want || p.span(s.data(), n) != (want ? n : 0) ||
        p.property->SpanNot(s.data(), n) != (want ? 0 : n)) {
      ADD_FAILURE() << "text forms of " << std::hex << c;
      ++mismatches;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, EveryCodePointTest,
                         ::testing::Range(0, kShippedCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Names each case after its property, so a failure shows which property
                           // it belongs to.
                           return AllShipped()[info.param].name;
                         });

TEST(UnicodePropsTest, TablesWithoutAPropertyObject) {
  // The expected phrase delimiters. Their ranges add up to 1+1+1+4+1+2+3+1 = 14 code points, which
  // the count at the end checks.
  auto delimiter = [](int c) {
    return InRanges(c, {{0x22, 0x22},
                        {0x2BA, 0x2BA},
                        {0x30E, 0x30E},
                        {0x201C, 0x201F},
                        {0x2033, 0x2033},
                        {0x275D, 0x275E},
                        {0x301D, 0x301F},
                        {0xFF02, 0xFF02}});
  };
  auto whitespace_look = [](int c) {
    const int low = c & 0xFFFF;
    // The last clause adds the two code points that end each of planes 1 to 13, where the low 16
    // bits are FFFE or FFFF.
    const int plane = c >> 16;
    return InRanges(c,
                    {{0x0000, 0x0020},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},
                     {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
                     {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
                     {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
                     {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
                     {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
                     {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
                     {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
                     {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
                     {0xE0020, 0xE007F}, {0xEFFFE, 0x10FFFF}}) ||
           (plane >= 1 && plane <= 13 && low >= 0xFFFE);
  };
  int delimiters = 0;
  for (int c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = Utf8(c);
    const int n = static_cast<int>(s.size());
    // ASSERT stops at the first difference, since the loop covers every code point.
    ASSERT_EQ(UnicodeProps::IsUTF8PhraseDelimiter(s), delimiter(c))
        << std::hex << c;
    ASSERT_EQ(UnicodeProps::SpanUTF8WhitespaceLook(s.data(), n),
              whitespace_look(c) ? n : 0)
        << std::hex << c;
    delimiters += delimiter(c);
  }
  EXPECT_EQ(delimiters, 14);
}

TEST(UnicodePropsTest, PartEdgeCases) {
  using namespace UnicodeProps;  // NOLINT
  EXPECT_TRUE(IsUpper('A'));
  // 0x01C5 is in the title set and not in the upper set.
  EXPECT_FALSE(IsUpper(0x01C5));
  EXPECT_TRUE(IsTitle(0x01C5));
  EXPECT_EQ(SpanUTF8Whitespace("  \tx"), 3);
  EXPECT_EQ(SpanUTF8NotWhitespace("ab cd"), 2);
  // A run of 20 spaces is taken whole.
  EXPECT_EQ(SpanUTF8Whitespace(std::string(20, ' ') + "x"), 20);
  // 7 counts through the number categories, and _ and + through letter_extra.
  for (int c : {'7', '_', '+'}) EXPECT_TRUE(IsLetter(c)) << c;
  for (int c : {'-', '&'}) EXPECT_FALSE(IsLetter(c)) << c;
  EXPECT_TRUE(IsUTF8Whitespace(
      "\xE3\x80\x80rest"));  // U+3000; only the first character counts.

  // Thai has no scan-not table: the generic loop stops at the first Thai
  // letter.
  const std::string latin_then_thai = "abc \xE0\xB8\x81\xE0\xB8\x82";
  EXPECT_EQ(ThaiLetter()->SpanNot(latin_then_thai.data(),
                                  static_cast<int>(latin_then_thai.size())),
            4);
  // From byte 4, both three-byte Thai letters are members, so all 6 bytes are taken.
  EXPECT_EQ(ThaiLetter()->Span(latin_then_thai.data() + 4, 6), 6);

  const NegatedProperty not_space(*Whitespace());
  // Negation swaps the spans: Span here is Whitespace's SpanNot, which stops at the space after 3
  // bytes.
  EXPECT_EQ(not_space.Span("abc def", 7), 3);
  EXPECT_EQ(not_space.SpanNot("  x", 3), 2);
  EXPECT_TRUE(not_space.HoldsFor(absl::string_view("x")));
  EXPECT_FALSE(not_space.HoldsFor(' '));

  const UnionProperty cased(*Upper(), *Lower());
  // Upper and Lower alternate over H, e, LL, o and stop at the space: 5.
  EXPECT_EQ(cased.Span("HeLLo world", 11), 5);
  EXPECT_EQ(cased.BackSpan("12 HeLLo", 8), 5);
  // Upper fails over the first 3 bytes, and Lower fails over all of those 3.
  EXPECT_EQ(cased.SpanNot("12 HeLLo", 8), 3);
  EXPECT_TRUE(cased.HoldsFor('e'));
  EXPECT_FALSE(cased.HoldsFor('1'));
  // a, b, 1, 2 and the two-byte é hold, while the spaces and ! do not: 5 characters.
  EXPECT_EQ(Letter()->Count("ab 12 \xC3\xA9!"), 5);
}

TEST(UnicodePropsTest, GenericOperationsDecodeBadTextAsReplacementCharacter) {
  // A property for which U+FFFD holds shows where the generic loop decoded a
  // replacement character.
  EnumeratedUnicodeProperty fffd;
  // With U+FFFD as a member, every bad sequence the generic loop decodes shows up as a hit.
  fffd.AddOneChar(0xFFFD);
  fffd.AddOneChar('a');
  const std::string text =
      "a\xE2\x82"
      "a\xF0\x9F"
      "b";  // Two cut-off characters, each one maximal subpart.
  // UnicodeProperty:: forces the generic loop: a, E2 82 as U+FFFD, a, F0 9F as U+FFFD, and then b
  // fails, giving 1+2+1+2 = 6.
  EXPECT_EQ(
      fffd.UnicodeProperty::Span(text.data(), static_cast<int>(text.size())),
      6);
  // Stepping back over the first 6 bytes meets the same four pieces in reverse.
  EXPECT_EQ(fffd.BackSpan(text.data(), 6), 6);
  // The four pieces before b hold, and b does not.
  EXPECT_EQ(fffd.Count(text), 4);
  // FF alone decodes as U+FFFD, which holds.
  EXPECT_TRUE(fffd.UnicodeProperty::HoldsFor(absl::string_view("\xFF")));
}

TEST(UnicodePropsTest, IteratorForms) {
  UnicodeText t;
  // The bytes are A, B, c, space, d and É, where É takes bytes 5 and 6.
  t.CopyUTF8("ABc d\xC3\x89", 7);
  const UnicodeProperty* upper = UnicodeProps::Upper();
  // A and B are upper, and c ends the run after 2 bytes.
  EXPECT_EQ(upper->Span(t.begin(), t.end()).utf8_data(), t.utf8_data() + 2);
  // From c, the characters c, space and d fail Upper until É at byte 5.
  EXPECT_EQ(
      upper->SpanNot(t.MakeIterator(t.utf8_data() + 2), t.end()).utf8_data(),
      t.utf8_data() + 5);
  EXPECT_EQ(UnicodeProps::Whitespace()->SpanNot(t.begin(), t.end()).utf8_data(),
            t.utf8_data() + 3);
  EXPECT_TRUE(upper->HoldsFor(t.begin()));
  // rbegin dereferences to the last character.
  EXPECT_TRUE(upper->HoldsFor(t.rbegin()));  // É, the last character.
  EXPECT_FALSE(UnicodeProps::Lower()->HoldsFor(t.rbegin()));
}

TEST(UnicodePropsTest, IllFormedAndCutOffTextIsNeverReadPastItsEnd) {
  // Cut-off, stray, never-lead, surrogate, overlong and above-maximum sequences; none may count as
  // a member.
  const std::vector<std::string> bad = {
      "\xE2", "\xE2\x82",     "\xC3",     "\xF0\x9F\x98",     "\x80",
      "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xE3\x80"};
  std::vector<Shipped> shipped = AllShipped();
  for (const std::string& b : bad) {
    SCOPED_TRACE(absl::CHexEscape(b));
    // An exact-size heap copy, so that the address sanitizer sees any read past
    // the end.
    const int n = static_cast<int>(b.size());
    std::unique_ptr<char[]> exact(new char[n]);
    memcpy(exact.get(), b.data(), n);
    const absl::string_view view(exact.get(), n);
    for (const Shipped& p : shipped) {
      SCOPED_TRACE(p.name);
      EXPECT_FALSE(p.is_utf8(view));
      // The object's own HoldsFor must reject every one as well.
      EXPECT_FALSE(p.property->HoldsFor(view));
      EXPECT_EQ(p.span(exact.get(), n), 0);
      // SpanNot and BackSpan may pass bad bytes, but never more than n.
      EXPECT_LE(p.property->SpanNot(exact.get(), n), n);
      EXPECT_LE(p.property->BackSpan(exact.get(), n), n);
      // The result is not checked; the call only has to stay inside the buffer.
      p.property->Count(view);
    }
    EXPECT_FALSE(UnicodeProps::IsUTF8PhraseDelimiter(view));
    EXPECT_EQ(UnicodeProps::SpanUTF8WhitespaceLook(exact.get(), n), 0);
    // IsUTF8Whitespace takes a NUL-terminated string, so it gets the std::string copy instead of
    // the exact buffer.
    const std::string terminated = b;  // NUL-terminated.
    EXPECT_FALSE(UnicodeProps::IsUTF8Whitespace(terminated.c_str()));
  }
  EXPECT_FALSE(UnicodeProps::IsUTF8Whitespace(""));
  for (const Shipped& p : shipped) {
    // Surrogates, negative values and values above U+10FFFF are never members of any shipped
    // property.
    for (int c : {0xD800, 0xDFFF, -1, 0x110000, INT32_MIN})
      EXPECT_FALSE(p.is(c)) << p.name << " " << c;
  }
}

TEST(EnumeratedUnicodePropertyTest, MembersAndFirstCharacter) {
  const int quotes[] = {0x2018, 0x2019};
  const EnumeratedUnicodeProperty p(quotes, 2);
  EXPECT_TRUE(p.HoldsFor(0x2019));
  EXPECT_FALSE(p.HoldsFor(0x201C));
  // Surrogate and negative values give false without being encoded.
  EXPECT_FALSE(p.HoldsFor(0xD800));
  EXPECT_FALSE(p.HoldsFor(-5));
  EXPECT_TRUE(p.HoldsFor(absl::string_view("\xE2\x80\x99 and more")));
  EXPECT_FALSE(p.HoldsFor(
      absl::string_view("\xE2\x80\x99\xFF")));  // Not structurally valid.
  EXPECT_FALSE(p.HoldsFor(absl::string_view("")));
  // The bytes are exactly a member's encoding, so the walk ends on its -1 mark.
  EXPECT_TRUE(p.HoldsForInternal("\xE2\x80\x98"));

  // Builds the set from one-, two- and four-byte characters of one text.
  EnumeratedUnicodeProperty from_text(
      absl::string_view("a\xC3\xA9\xF0\x9F\x98\x80"));
  from_text.AddOneChar('a');  // Again: harmless.
  for (int c : {0x61, 0xE9, 0x1F600}) EXPECT_TRUE(from_text.HoldsFor(c)) << c;
  for (int c : {0x62, 0xE8, 0x1F601}) EXPECT_FALSE(from_text.HoldsFor(c)) << c;
  // a and é are members and b stops the run: 1+2 = 3, through the inherited generic Span.
  EXPECT_EQ(from_text.Span("a\xC3\xA9"
                           "b",
                           4),
            3);
}

TEST(EnumeratedUnicodePropertyDeathTest, ConflictsAndBadInputStopTheProcess) {
  // Adding a prefix of a member's bytes stops on its last byte, which already leads to a row.
  EXPECT_DEATH(
      {
        EnumeratedUnicodeProperty p(absl::string_view("\xE2\x80\x99"));
        p.AddOneUtf8Char("\xE2\x80", 2);
      },
      "Check failed: i < len - 1 +: 2-byte UTF-8 sequence \\(\\\\xe2\\\\x80\\) "
      "is prefix of previously-seen UTF-8 "
      "sequence\\(s\\)");
  // Adding an extension stops on the second byte, which already ends a member.
  EXPECT_DEATH(
      {
        EnumeratedUnicodeProperty p;
        p.AddOneUtf8Char("\xE2\x80", 2);
        p.AddOneUtf8Char("\xE2\x80\x99", 3);
      },
      "Check failed: m == 0 +: UTF-8 sequence is extension of previously-seen "
      "2-byte UTF-8 sequence "
      "\\(\\\\xe2\\\\x80\\)");
  // A surrogate code point and text containing FF both stop the process before anything is added.
  EXPECT_DEATH(EnumeratedUnicodeProperty().AddOneChar(0xD800),
               "Check failed: !is_error");
  EXPECT_DEATH(EnumeratedUnicodeProperty(absl::string_view("a\xFF")),
               "Check failed: UniLib::IsStructurallyValid\\(codepoints\\)");
}

}  // namespace
