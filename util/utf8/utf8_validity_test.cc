/*
 * Checks the UniLib UTF-8 validators and repairers against independent references: Unicode Table
 * 3-7 for structural validity and a code-point predicate for interchange validity. ReferenceSpan
 * walks the rows that RowForFirstByte selects. The structural tests compare it with
 * SpanStructurallyValid on every one-, two- and three-byte string, and on four-byte strings whose
 * last byte takes boundary values. Cord tests split fixed strings at every possible set of chunk
 * boundaries and require the flat answer. The repair tests pin the byte-for-byte and
 * per-maximal-subpart replacement, and death tests pin the CHECK messages of the preconditions.
 */
#include "util/utf8/utf8_validity.h"

#include <string>
#include <vector>

#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_format.h"
#include "gtest/gtest.h"

namespace {

// Unicode Table 3-7, row by row: the byte ranges of each well-formed sequence.
struct Table37Row {
  // Bytes in a sequence of this row, 1 to 4; only the first `length` entries of lo and hi are
  // meaningful, and the rest are zero.
  int length;
  // Byte k of a sequence in this row must lie in lo[k]..hi[k], both inclusive.
  int lo[4];
  int hi[4];
};
// First-byte ranges never overlap, and together they cover 00-7F and C2-F4. Leads 80-C1 and F5-FF
// select no row. E0, ED, F0 and F4 get rows of their own because their second byte has a narrower
// range.
constexpr Table37Row kTable37[] = {
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
};

// The row of Table 3-7 that a first byte selects, or null.
const Table37Row* RowForFirstByte(int b) {
  // Built once on first call through a function-local static: a 256-entry map from lead byte to
  // its row.
  static const Table37Row* const* rows = [] {
    // Zero-initialized, so a lead byte that no row covers stays null.
    static const Table37Row* r[256] = {};
    for (const Table37Row& row : kTable37) {
      for (int v = row.lo[0]; v <= row.hi[0]; ++v) r[v] = &row;
    }
    return r;
  }();
  // `b` must be 0..255; the callers pass unsigned char values.
  return rows[b];
}

// Longest prefix made of whole rows of Table 3-7.
int ReferenceSpan(const unsigned char* s, int n) {
  // `i` is always the start of the next sequence, so the result is the offset of the first
  // sequence that is ill-formed or cut off. Example "ab ED A0 80": at i=2 the ED row allows only
  // 80-9F as the second byte, A0 fails, and the result is 2.
  int i = 0;
  while (i < n) {
    const Table37Row* row = RowForFirstByte(s[i]);
    // A sequence cut off by the end of input counts as invalid, so a lone C3 gives 0.
    if (row == nullptr || i + row->length > n) return i;
    for (int k = 1; k < row->length; ++k) {
      if (s[i + k] < row->lo[k] || s[i + k] > row->hi[k]) return i;
    }
    i += row->length;
  }
  return i;
}

// Covers all 256 + 65536 + 16777216 strings of one to three bytes.
TEST(StructuralValidityTest, EqualsTable37ForEverySequenceUpToThreeBytes) {
  unsigned char s[3];
  // Every mismatch is counted, but only the first nine three-byte mismatches are printed, which
  // keeps a broken validator from flooding the output.
  int bad = 0;
  for (int a = 0; a < 256; ++a) {
    s[0] = a;
    if (UniLib::SpanStructurallyValid(reinterpret_cast<char*>(s), 1) !=
        ReferenceSpan(s, 1))
      ++bad;
    for (int b = 0; b < 256; ++b) {
      s[1] = b;
      if (UniLib::SpanStructurallyValid(reinterpret_cast<char*>(s), 2) !=
          ReferenceSpan(s, 2))
        ++bad;
      for (int c = 0; c < 256; ++c) {
        s[2] = c;
        const int want = ReferenceSpan(s, 3);
        const int got =
            UniLib::SpanStructurallyValid(reinterpret_cast<char*>(s), 3);
        if (got != want) {
          if (++bad < 10)
            ADD_FAILURE() << absl::StrFormat("%02X %02X %02X: span %d, want %d",
                                             a, b, c, got, want);
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST(StructuralValidityTest, EqualsTable37ForFourByteSequences) {
  // Leads F0-F4 with every second and third byte; the fourth byte takes the
  // values around every range boundary.
  const int fourth[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90,
                        0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  // 5 × 256 × 256 × 13 inputs; the fourth-byte list brackets the 80-BF continuation range and the
  // narrower 80-8F and 90-BF edges.
  unsigned char s[4];
  int bad = 0;
  for (int a = 0xF0; a <= 0xF4; ++a) {
    s[0] = a;
    for (int b = 0; b < 256; ++b) {
      s[1] = b;
      for (int c = 0; c < 256; ++c) {
        s[2] = c;
        for (int d : fourth) {
          s[3] = d;
          const int want = ReferenceSpan(s, 4);
          if (UniLib::SpanStructurallyValid(reinterpret_cast<char*>(s), 4) !=
              want) {
            if (++bad < 10)
              ADD_FAILURE()
                  << absl::StrFormat("%02X %02X %02X %02X", a, b, c, d);
          }
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

// Each span is the offset of the first byte that is not part of a well-formed sequence.
TEST(StructuralValidityTest, EdgeCases) {
  struct Case {
    std::string in;
    int span;
  };
  // C0 80 is rejected because C0 selects no row. F4 90 fails because F4 allows a second byte only
  // up to 8F.
  const Case cases[] = {
      {"", 0},
      {"\xC3", 0},
      {"ab\xED\xA0\x80", 2},
      {"\xC0\x80", 0},
      {"\xF4\x90\x80\x80", 0},
      {"abcdefghijklmnop\xE2\x82\xAC"
       "qrstuvwxyz0123456\xFF",
       36},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98", 4},
  };
  for (const Case& c : cases) {
    // IsStructurallyValid must be true exactly when the span covers the whole input, including the
    // empty string.
    EXPECT_EQ(UniLib::SpanStructurallyValid(c.in), c.span) << c.in;
    EXPECT_EQ(UniLib::IsStructurallyValid(c.in),
              c.span == static_cast<int>(c.in.size()))
        << c.in;
  }
}

// Strings whose every split into Cord chunks must give the flat answer.
const char* const kCordStrings[] = {
    "",
    "abc",
    "ab\xE2\x82\xAC"
    "cd",
    "a\xE2\x82",
    "\xF0\x9F\x98\x80",
    "\xF0\x9F\x98\x80\xC3\xA9x",
    "a\xC3"
    "b",
    "\xE2\x82\xAC\xE2\x82",
    "\xED\xA0\x80z",
    "x\x0By\xC2\x85",
    "\xEF\xBF\xBE"
    "a",
    "\xC3\xA9\xC3",
    "\x80"
    "abc",
};

// Each string is validated as a flat string first. Every chunking of it must then agree for the
// structural and interchange checks.
TEST(CordValidityTest, EverySplitGivesTheFlatAnswer) {
  for (const char* text : kCordStrings) {
    const std::string s = text;
    const bool flat_structural = UniLib::IsStructurallyValid(s);
    const bool flat_interchange = UniLib::IsInterchangeValid(s);
    // A string of n bytes has n-1 gaps, so there are 2^(n-1) masks; 0 or 1 bytes give a single
    // mask. The longest string here has 7 bytes, which gives 64 chunkings.
    const int n = static_cast<int>(s.size());
    // Bit i of mask set: a chunk boundary after byte i.
    for (int mask = 0; mask < (n > 1 ? 1 << (n - 1) : 1); ++mask) {
      // Starts with one empty chunk, so empty input still gives a cord made of one chunk.
      std::vector<std::string> chunks(1);
      for (int i = 0; i < n; ++i) {
        chunks.back().push_back(s[i]);
        // Example: "abcd" with mask 5 (binary 101) puts boundaries after bytes 0 and 2, giving
        // "a", "bc", "d".
        if (i + 1 < n && (mask >> i & 1)) chunks.emplace_back();
      }
      const absl::Cord cord = absl::MakeFragmentedCord(chunks);
      EXPECT_EQ(UniLib::IsStructurallyValid(cord), flat_structural)
          << absl::CHexEscape(s) << " mask " << mask;
      // The Cord-specific entry point must give the same answer as the overload.
      EXPECT_EQ(UniLib::CordIsStructurallyValid(cord), flat_structural);
      EXPECT_EQ(UniLib::IsInterchangeValid(cord), flat_interchange)
          << absl::CHexEscape(s) << " mask " << mask;
    }
  }
}

// A sequence split across chunks, even one byte per chunk, stays valid. A sequence cut off at the
// end of the last chunk is invalid.
TEST(CordValidityTest, NamedChunkings) {
  EXPECT_TRUE(UniLib::IsStructurallyValid(
      absl::MakeFragmentedCord({"ab\xE2", "\x82\xAC"})));
  EXPECT_FALSE(
      UniLib::IsStructurallyValid(absl::MakeFragmentedCord({"a\xE2", "\x82"})));
  EXPECT_TRUE(UniLib::IsStructurallyValid(
      absl::MakeFragmentedCord({"\xF0", "\x9F", "\x98", "\x80"})));
  EXPECT_TRUE(UniLib::IsStructurallyValid(absl::Cord()));
  // More than 3 bytes left unchecked at the end of a chunk: invalid at once.
  EXPECT_FALSE(
      UniLib::IsStructurallyValid(absl::MakeFragmentedCord({"a\xFF"
                                                            "bcd",
                                                            "e"})));
}

TEST(RepairTest, ByteForByteKeepsTheLength) {
  struct Case {
    std::string in;
    std::string structural;
    std::string interchange;
  };
  const Case cases[] = {
      {"\x61\xE2\x82\x62", "a??b", "a??b"},
      {"A\xC3"
       "B",
       "A?B", "A?B"},
      {"ok", "ok", "ok"},
      {"a\x0B"
       "b\xC2\x85",
       "a\x0B"
       "b\xC2\x85",
       "a?b??"},
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80?", "\xF0\x9F\x98\x80?"},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.in.size());
    EXPECT_EQ(UniLib::CoerceToStructurallyValid(c.in.data(), n, '?'),
              c.structural);
    EXPECT_EQ(UniLib::CoerceToInterchangeValid(c.in, '?'), c.interchange);
    std::string s = c.in;
    UniLib::CoerceToStructurallyValid(&s, '?');
    EXPECT_EQ(s, c.structural);
    s = c.in;
    UniLib::CoerceToInterchangeValid(&s, '?');
    EXPECT_EQ(s, c.interchange);
    // dst is two bytes longer than the input. The trailing "##" shows that exactly n bytes are
    // written, and n is returned.
    std::string dst(n + 2, '#');
    EXPECT_EQ(UniLib::CoerceToStructurallyValid(c.in.data(), n, '?', dst.data(),
                                                n + 2),
              n);
    EXPECT_EQ(dst, c.structural + "##");
  }
  EXPECT_EQ(UniLib::CoerceToStructurallyValid("\x41\xC3\x42", 3, ' '), "A B");
  // A null string pointer must be accepted without crashing.
  UniLib::CoerceToStructurallyValid(static_cast<std::string*>(nullptr), '?');
}

// Valid input comes back as the same view, and scratch stays untouched. Invalid input is repaired
// into scratch, and the result points into it.
TEST(RepairTest, MaybeCoerceCopiesOnlyInvalidText) {
  std::string scratch = "untouched";
  const absl::string_view good = "caf\xC3\xA9";
  EXPECT_EQ(UniLib::MaybeCoerceToStructurallyValid(good, &scratch, '?').data(),
            good.data());
  EXPECT_EQ(scratch, "untouched");
  // The replacement byte is only checked when a repair is needed.
  EXPECT_EQ(
      UniLib::MaybeCoerceToStructurallyValid(good, &scratch, '\x01').data(),
      good.data());
  const absl::string_view repaired = UniLib::MaybeCoerceToStructurallyValid(
      "ab\xFF"
      "c",
      &scratch, '?');
  EXPECT_EQ(repaired, "ab?c");
  // The repaired view aliases scratch, so it is only usable while scratch is unchanged.
  EXPECT_EQ(repaired.data(), scratch.data());
}

// Each maximal subpart of an ill-formed sequence becomes one EF BF BD. E0 80 80 gives three,
// because E0 needs A0-BF next, so each byte stands alone. F0 9F 98 is one valid prefix followed by
// 41, giving one replacement and then "A".
TEST(RepairTest, ReplacementCharacterPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      // Unicode Table 3-8.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xE0\x80\x80", R + R + R},
      {"\xF0\x9F\x98\x41", R + "A"},
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xC3", R},
      {"ok\xE2\x82", "ok" + R},
      {"", ""},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        UniLib::CoerceToStructurallyValidWithFFFD(absl::string_view(c.in)),
        c.out)
        << absl::CHexEscape(c.in);
    std::string s = c.in;
    // The pointer form repairs in place and returns its argument.
    EXPECT_EQ(UniLib::CoerceToStructurallyValidWithFFFD(&s), &s);
    EXPECT_EQ(s, c.out) << absl::CHexEscape(c.in);
  }
}

// The buffer form dies when dst is shorter than src. Both forms also die when the replacement byte
// is outside 20-7E, as 7F and '\n' are.
TEST(RepairDeathTest, PreconditionsOfTheBufferForms) {
  char dst[4];
  EXPECT_DEATH(UniLib::CoerceToStructurallyValid("abcde", 5, '?', dst, 4),
               "Check dst_bytes >= src_bytes failed: ");
  EXPECT_DEATH(UniLib::CoerceToInterchangeValid("ab", 2, '\x7F', dst, 4),
               "Check replace_char >= 0x20 && replace_char <= 0x7E failed: ");
  std::string scratch;
  EXPECT_DEATH(UniLib::MaybeCoerceToStructurallyValid("\xFF", &scratch, '\n'),
               "Check 0x20 <= replace_char && replace_char <= 0x7E failed: ");
}

// Accepts tab, LF, FF, CR, printable ASCII and the ranges listed. It rejects DEL, 80-9F,
// surrogates, FDD0-FDEF, and the last two code points of every plane. Example: 0x1FFFF has low 16
// bits FFFF, above FFFD, so it is rejected.
bool ReferenceInterchange(long cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0C || cp == 0x0D ||
         (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFDCF) ||
         (cp >= 0xFDF0 && cp <= 0x10FFFF && (cp & 0xFFFF) <= 0xFFFD);
}

TEST(InterchangeValidityTest, EveryCodePointAndTheEdgeLists) {
  // Runs from two below zero to two past the largest code point. ASSERT stops at the first
  // mismatch instead of reporting over a million.
  for (int cp = -2; cp <= 0x110001; ++cp) {
    ASSERT_EQ(UniLib::IsInterchangeValid(cp), ReferenceInterchange(cp)) << cp;
  }
  for (int cp : {0x0B, 0x7F, 0x85, 0xFDD0, 0xFFFE, 0x1FFFF, 0x10FFFF, -1,
                 -0x7FFFFFFF - 1, 0xD800}) {
    EXPECT_FALSE(UniLib::IsInterchangeValid(cp)) << cp;
  }
  for (int cp : {0x09, 0xA0, 0xFDF0, 0xFFFD, 0x10FFFD})
    EXPECT_TRUE(UniLib::IsInterchangeValid(cp)) << cp;

  struct Case {
    std::string in;
    int span;
  };
  // Spans stop before the first character that is not interchange valid, or before a sequence cut
  // off at the end. For example, "a E2 82" spans 1, and the tab, CR and LF in the second case are
  // all accepted.
  const Case cases[] = {
      {"", 0},
      {"a\tb\r\n", 5},
      {"ab\x0B", 2},
      {"x\xC2\x85", 1},
      {"\xEF\xB7\x90", 0},
      {"a\xEF\xBF\xBE", 1},
      {"abcdefghijklmnopqrstuvwxyz\x7F", 26},
      {"\xF4\x8F\xBF\xBD!", 5},
      {"a\xE2\x82", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniLib::SpanInterchangeValid(c.in), c.span)
        << absl::CHexEscape(c.in);
    EXPECT_EQ(UniLib::SpanInterchangeValid(c.in.data(),
                                           static_cast<int>(c.in.size())),
              c.span);
    EXPECT_EQ(UniLib::IsInterchangeValid(c.in),
              c.span == static_cast<int>(c.in.size()));
  }
}

// For each byte value, the 7-bit check accepts tab, LF, FF, CR and 20-7E. Latin-1 additionally
// accepts A0-FF.
TEST(SevenBitAndLatin1Test, ByteTables) {
  int accepted = 0;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool seven_bit = b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D ||
                           (b >= 0x20 && b <= 0x7E);
    // 4 control bytes plus the 95 bytes of 20-7E give the 99 checked below.
    accepted += seven_bit;
    EXPECT_EQ(UniLib::IsInterchangeValid7BitAscii(&c, 1), seven_bit) << b;
    EXPECT_EQ(UniLib::IsValidLatin1(&c, 1), seven_bit || b >= 0xA0) << b;
    // The same byte inside long runs, to go through the word-at-a-time path at
    // each position of a word.
    for (int at = 0; at < 16; ++at) {
      // A 24-byte run with the byte under test at offset `at`: an accepted byte spans all 24, and
      // any other byte stops the span at `at`.
      std::string s(24, 'x');
      s[at] = c;
      EXPECT_EQ(UniLib::SpanInterchangeValid7BitAscii(s), seven_bit ? 24 : at)
          << b << " at " << at;
    }
  }
  EXPECT_EQ(accepted, 99);
  // The span stops at 7F, which is offset 12.
  EXPECT_EQ(UniLib::SpanInterchangeValid7BitAscii("abc\tdef\nghij\x7Fk"), 12);
  EXPECT_TRUE(UniLib::IsInterchangeValid7BitAscii(""));
  EXPECT_TRUE(UniLib::IsValidLatin1("", 0));
  // A null pointer with a negative length counts as valid Latin-1.
  EXPECT_TRUE(UniLib::IsValidLatin1(nullptr, -1));
  EXPECT_FALSE(UniLib::IsValidLatin1("ok\x85", 3));
}

// Only the first character is judged, so trailing FF bytes don't matter. Empty input, a cut-off
// sequence and an ED A0 lead are rejected. F4 8F BF BF is the top of Table 3-7's last row.
TEST(ValidCodepointTest, FirstCharacterOnly) {
  EXPECT_FALSE(UniLib::IsUTF8ValidCodepoint(""));
  EXPECT_FALSE(UniLib::IsUTF8ValidCodepoint("\xED\xA0\x80"));
  EXPECT_TRUE(UniLib::IsUTF8ValidCodepoint("\xC3\xA9\xFF\xFF"));
  EXPECT_TRUE(UniLib::IsUTF8ValidCodepoint("\xEF\xBF\xBD"));
  EXPECT_FALSE(UniLib::IsUTF8ValidCodepoint("\xE2\x82"));
  EXPECT_TRUE(UniLib::IsUTF8ValidCodepoint("\xF4\x8F\xBF\xBF"));
}

}  // namespace
