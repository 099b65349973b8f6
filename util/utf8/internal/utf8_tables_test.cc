// The generated tables against ICU 72, an independent source of the same
// Unicode 15.0 data, code point by code point. A failure names the code points
// where the tables (made from the database files) and ICU disagree.

#include "util/utf8/internal/utf8_tables.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"
#include "gtest/gtest.h"
#include "util/utf8/internal/utf8statetable.h"

namespace {

// Same limit as the generator's kMaxCodePoint; every per-code-point loop below runs from 0 up to
// it.
constexpr int kMaxCodePoint = 0x10FFFF;

// Surrogates U+D800..U+DFFF have no well-formed UTF-8 form, so the per-code-point checks skip
// them.
bool IsScalar(int cp) {
  return cp < 0xD800 || (cp > 0xDFFF && cp <= kMaxCodePoint);
}

std::string Utf8(int cp) {
  char buf[4];
  int32_t n = 0;
  // The four-byte buffer holds any scalar value, and n ends as the byte count, e.g. 2 for U+00E9.
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), n, cp);
  return std::string(buf, n);
}

std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Bytes as space-separated uppercase pairs, e.g. U+00E9 gives "C3 A9", so failure messages show
// exact output bytes.
std::string Hex(absl::string_view s) {
  std::string out;
  for (unsigned char c : s)
    absl::StrAppendFormat(&out, "%s%02X", out.empty() ? "" : " ", c);
  return out;
}

// Collects disagreements and reports the first few with the total.
class Mismatches {
 public:
  explicit Mismatches(std::string what) : what_(std::move(what)) {}
  // The check runs when the object goes out of scope, so each Mismatches gives one failure with
  // the total count and at most twelve examples.
  ~Mismatches() {
    EXPECT_EQ(count_, 0) << what_ << ": " << count_
                         << " code points disagree with ICU, e.g.\n"
                         << examples_;
  }
  void Add(int cp, const std::string& detail) {
    // count_ keeps rising past twelve, so the total stays exact while the message stays short.
    if (++count_ <= 12)
      absl::StrAppendFormat(&examples_, "  U+%04X: %s\n", cp, detail);
  }

 private:
  std::string what_;
  int count_ = 0;
  std::string examples_;
};

std::string Convert(const UTF8StateMachineObj& table, absl::string_view s,
                    bool plain_text = true) {
  char out[64];  // On the stack: this runs for every code point of every table.
  int consumed = 0, written = 0, changed = 0;
  const int e =
      UTF8GenericReplace(&table, s, out, static_cast<int>(sizeof(out)),
                         plain_text, &consumed, &written, &changed, nullptr);
  // A failed exit or unconsumed input turns into "<exit N>", which matches no expected UTF-8, so
  // the mismatch message shows the exit code.
  if (e != kExitOK || consumed != static_cast<int>(s.size()))
    return "<exit " + std::to_string(e) + ">";
  return std::string(out, written);
}

// Compares a conversion table with `expected` (UTF-8 of the converted code
// point) for every scalar value. Returns the number of code points the table
// changes.
int ExpectConversion(const char* name, const UTF8StateMachineObj& table,
                     const std::function<std::string(int)>& expected) {
  // Failures are reported by bad's destructor when this function returns.
  Mismatches bad(name);
  int changed = 0;
  for (int cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (!IsScalar(cp)) continue;
    const std::string src = Utf8(cp);
    const std::string want = expected(cp);
    const std::string got = Convert(table, src);
    if (got != want)
      bad.Add(cp, "table gives " + Hex(got) + ", ICU " + Hex(want));
    // changed compares ICU's expectation with the input, not the table's output, so the totals
    // asserted by callers count what ICU says should change.
    if (want != src) ++changed;
  }
  return changed;
}

const icu::Normalizer2& Nfc() {
  UErrorCode status = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFCInstance(status);
}

const icu::Normalizer2& Nfkd() {
  UErrorCode status = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFKDInstance(status);
}

std::string RawDecomposition(int cp) {
  icu::UnicodeString d;
  // Returns "" when ICU has no mapping. The raw mapping is a single level, not full NFKD, so
  // targets that decompose further are compared as written.
  if (!Nfkd().getRawDecomposition(cp, d)) return "";
  return Utf8(d);
}

int DecompositionType(int cp) {
  return u_getIntPropertyValue(cp, UCHAR_DECOMPOSITION_TYPE);
}

std::string Lower(int cp) { return Utf8(u_tolower(cp)); }

// Full-width digits and Latin letters to lowercase ASCII, as the "orig"
// lowercase tables do.
bool FullwidthAlnum(int cp) {
  // Ranges of 10, 26 and 26 code points.
  return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) ||
         (cp >= 0xFF41 && cp <= 0xFF5A);
}

std::string LowerOrig(int cp) {
  // The first code point of the raw wide decomposition is lowercased, e.g. U+FF21 decomposes to
  // U+0041 and yields "a".
  if (FullwidthAlnum(cp)) {
    icu::UnicodeString d;
    Nfkd().getRawDecomposition(cp, d);
    return Lower(d.char32At(0));
  }
  return Lower(cp);
}

std::string LowerOrigJa(int cp) {
  // Only narrow-tagged code points in U+FF65..U+FF9F take their raw full-width decomposition;
  // every other code point goes through LowerOrig.
  if (cp >= 0xFF65 && cp <= 0xFF9F && DecompositionType(cp) == U_DT_NARROW)
    return RawDecomposition(cp);
  return LowerOrig(cp);
}

std::string Fullwidth(int cp) {
  // Only wide-tagged code points change; all others map to their own UTF-8.
  return DecompositionType(cp) == U_DT_WIDE ? RawDecomposition(cp) : Utf8(cp);
}

// Full-width katakana to half width, built from ICU's decompositions: the
// inverse of the narrow forms of U+FF61-U+FF9F, the white corner brackets and
// spacing sound marks, and voiced kana as base plus mark.
std::map<int, std::string> HalfwidthKatakana() {
  std::map<int, std::string> m;
  for (int cp = 0xFF61; cp <= 0xFF9F; ++cp) {
    if (DecompositionType(cp) != U_DT_NARROW) continue;
    icu::UnicodeString d;
    Nfkd().getRawDecomposition(cp, d);
    // Inverts the narrow mappings: the full-width target is the key and the half-width code point
    // the value. emplace keeps the first value if two narrow forms share a target.
    m.emplace(d.char32At(0), Utf8(cp));
  }
  // These four pairs are set after the inversion, and assignment overwrites any entry the loop
  // made for the same key.
  m[0x300E] = Utf8(0xFF62);
  m[0x300F] = Utf8(0xFF63);
  m[0x309B] = Utf8(0xFF9E);
  m[0x309C] = Utf8(0xFF9F);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::map<int, std::string> voiced;
  for (int cp = 0x3000; cp <= 0x30FF; ++cp) {
    icu::UnicodeString d;
    if (!nfd->getRawDecomposition(cp, d) || d.countChar32() != 2) continue;
    const int base = d.char32At(0);
    const int mark = d.char32At(d.moveIndex32(0, 1));
    // Only base plus U+3099 or U+309A qualifies, and only when the base already has a half-width
    // form; U+3099 appends U+FF9E and U+309A appends U+FF9F.
    if (mark != 0x3099 && mark != 0x309A) continue;
    auto it = m.find(base);
    if (it == m.end()) continue;
    voiced[cp] = it->second + Utf8(mark == 0x3099 ? 0xFF9E : 0xFF9F);
  }
  // The voiced entries are gathered apart and merged with insert, which leaves keys already in m
  // untouched.
  m.insert(voiced.begin(), voiced.end());
  return m;
}

TEST(GeneratedConversionTablesTest, SimpleCaseMappingsMatchIcu) {
  // u_tolower, u_toupper and u_totitle are ICU's one-to-one simple mappings, the counterparts of
  // the database fields the tables are built from.
  ExpectConversion("lower", utf8cvtlower_obj, [](int cp) { return Lower(cp); });
  ExpectConversion("upper", utf8cvtupper_obj,
                   [](int cp) { return Utf8(u_toupper(cp)); });
  ExpectConversion("title", utf8cvttitle_obj,
                   [](int cp) { return Utf8(u_totitle(cp)); });
}

TEST(GeneratedConversionTablesTest, FullCaseFoldingMatchesIcu) {
  ExpectConversion("folded", utf8cvtfolded_obj, [](int cp) {
    icu::UnicodeString s(static_cast<UChar32>(cp));
    // foldCase on a one-code-point string applies full folding, so the expected result may be
    // several code points.
    return Utf8(s.foldCase(U_FOLD_CASE_DEFAULT));
  });
}

TEST(GeneratedConversionTablesTest,
     OrigLowercaseAddsFullwidthAlphanumericsAndHalfwidthKana) {
  ExpectConversion("lowerorig", utf8cvtlowerorig_obj, LowerOrig);
  ExpectConversion("lowerorigja", utf8cvtlowerorigja_obj, LowerOrigJa);
}

TEST(GeneratedConversionTablesTest, WidthConversionsMatchIcuDecompositions) {
  // 104 counts wide-tagged scalar values, since each of them differs from its decomposition; the
  // count comes from ICU, not from the table.
  EXPECT_EQ(ExpectConversion("fw", utf8cvtfw_obj, Fullwidth), 104);
  // 62 follows from FullwidthAlnum's ranges: 10 + 26 + 26.
  EXPECT_EQ(ExpectConversion("fw_an", utf8cvtfw_an_obj,
                             [](int cp) {
                               return FullwidthAlnum(cp) ? RawDecomposition(cp)
                                                         : Utf8(cp);
                             }),
            62);
  // Built once and captured by reference; 95 counts the code points whose map value differs from
  // their own UTF-8.
  const std::map<int, std::string> hwk = HalfwidthKatakana();
  EXPECT_EQ(ExpectConversion("hwk", utf8cvthwk_obj,
                             [&](int cp) {
                               auto it = hwk.find(cp);
                               return it == hwk.end() ? Utf8(cp) : it->second;
                             }),
            95);
}

TEST(GeneratedConversionTablesTest, FullwidthMarkupEntitiesOutsidePlainText) {
  // Outside plain text these five come out as entities; every other wide-tagged code point must
  // still give its raw decomposition.
  const std::map<int, std::string> markup = {{0xFF02, "&quot;"},
                                             {0xFF06, "&amp;"},
                                             {0xFF07, "&apos;"},
                                             {0xFF1C, "&lt;"},
                                             {0xFF1E, "&gt;"}};
  for (int cp = 0; cp <= kMaxCodePoint; ++cp) {
    // The loop also visits surrogates, but none has a wide decomposition, so this filter drops
    // them.
    if (DecompositionType(cp) != U_DT_WIDE) continue;
    auto it = markup.find(cp);
    const std::string want =
        it != markup.end() ? it->second : RawDecomposition(cp);
    EXPECT_EQ(Convert(utf8cvtfw_obj, Utf8(cp), /*plain_text=*/false), want)
        << absl::StrFormat("U+%04X", cp);
  }
}

// Each width scan passes exactly the characters its conversion leaves alone.
TEST(GeneratedConversionTablesTest, WidthScansStopAtConvertibleCharacters) {
  struct Case {
    const char* name;
    const UTF8StateMachineObj& scan;
    const UTF8StateMachineObj& convert;
  };
  for (const Case& c : {Case{"fw", utf8scannotfw_obj, utf8cvtfw_obj},
                        Case{"fw_an", utf8scannotfw_an_obj, utf8cvtfw_an_obj},
                        Case{"hwk", utf8scannothwk_obj, utf8cvthwk_obj}}) {
    Mismatches bad(c.name);
    for (int cp = 0; cp <= kMaxCodePoint; ++cp) {
      if (!IsScalar(cp)) continue;
      const std::string s = Utf8(cp);
      int consumed = -1;
      // The exit code is ignored; only whether the whole character was consumed matters.
      UTF8GenericScan(&c.scan, s, &consumed);
      const bool converted = Convert(c.convert, s) != s;
      // A full scan must go with no conversion and a stopped scan with a conversion, so equal
      // truth values are the disagreement. E.g. U+FF21 under fw_an: the scan stops (false) and the
      // conversion changes it (true), so nothing is added.
      if ((consumed == static_cast<int>(s.size())) == converted)
        bad.Add(cp, "scan and conversion disagree");
    }
  }
}

// Half-width kana followed by a half-width (semi-)voiced mark: merged into
// ICU's precomposed form where the sound-mark rule yields it. ﾜﾞ and ｦﾞ keep
// the combining mark: their composites are not one code point above the base,
// which is all the rule can reach.
TEST(GeneratedConversionTablesTest, HalfwidthSoundMarksComposeLikeIcu) {
  for (int kana = 0xFF66; kana <= 0xFF9D; ++kana) {
    // Each half-width kana is turned into its full-width form, which composePair then tries with
    // the combining mark matching the half-width mark.
    const std::string full = RawDecomposition(kana);
    for (int mark : {0xFF9E, 0xFF9F}) {
      const int combining = mark == 0xFF9E ? 0x3099 : 0x309A;
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(full);
      const UChar32 composite = Nfc().composePair(u.char32At(0), combining);
      // composePair returns a negative value when no composite exists; the two excluded kana are
      // the ones named in the comment above.
      const bool merges = composite >= 0 && kana != 0xFF9C && kana != 0xFF66;
      const std::string want =
          merges ? Utf8(composite) : full + Utf8(combining);
      // Comparing hex strings makes a failure show the exact bytes.
      EXPECT_EQ(Hex(Convert(utf8cvtlowerorigja_obj, Utf8(kana) + Utf8(mark))),
                Hex(want))
          << absl::StrFormat("U+%04X U+%04X", kana, mark);
    }
  }
}

TEST(GeneratedConversionTablesTest, LayoutOfShippedConversionTables) {
  for (const UTF8StateMachineObj* t :
       {&utf8cvtlower_obj, &utf8cvtlowerorig_obj, &utf8cvtlowerorigja_obj,
        &utf8cvtupper_obj, &utf8cvttitle_obj, &utf8cvtfolded_obj,
        &utf8cvtfw_obj, &utf8cvtfw_an_obj, &utf8cvthwk_obj}) {
    // row_shift 6 means 2^6 = 64 entries per row, shared by all nine conversion tables together
    // with 8-bit entries and a maximum expansion of 12.
    EXPECT_EQ(t->row_shift, 6);
    EXPECT_EQ(t->entry_width, 1);
    EXPECT_EQ(t->max_expansion, 12);
  }
  // The final entry of a 2-byte character in the lowercase table: U+0130
  // shrinks with code 246, U+023A grows through a remap.
  auto final_entry = [](const UTF8StateMachineObj& t, uint8_t lead,
                        uint8_t last) {
    const uint8_t* start = t.table + t.start_state;
    // Follows the engine's lookup for a two-byte character: the lead byte's entry in the start
    // row, shifted by row_shift, gives the row offset, and the trail byte is added. For U+0130 (C4
    // B0) this reads start[(start[0xC4] << 6) + 0xB0].
    return start[(start[lead] << t.row_shift) + last];
  };
  EXPECT_EQ(final_entry(utf8cvtlower_obj, 0xC4, 0xB0), kExitReplace21Shrink);
  EXPECT_EQ(final_entry(utf8cvtlower_obj, 0xC8, 0xBA), kExitReplaceOffset1);
}

// Checks a property with its tables: the property lookup, the scan and the
// scan-not table for every scalar value.
void ExpectProperty(const char* name, const UTF8StateMachineObj* prop,
                    const UTF8StateMachineObj* scan,
                    const UTF8StateMachineObj* scan_not,
                    const std::function<bool(int)>& member,
                    int expected_members = -1) {
  // Any of the three tables may be nullptr to skip it, and a negative expected_members skips the
  // count check.
  Mismatches bad(name);
  int members = 0;
  for (int cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (!IsScalar(cp)) continue;
    const std::string s = Utf8(cp);
    const int n = static_cast<int>(s.size());
    const bool want = member(cp);
    members += want;
    if (prop != nullptr && UTF8HasGenericProperty(*prop, s.c_str()) != want)
      bad.Add(cp, "property");
    int consumed = -1;
    if (scan != nullptr) {
      const int e = UTF8GenericScan(scan, s, &consumed);
      // A member must be consumed whole with kExitOK; a non-member must stop at offset 0 with
      // kExitReject.
      if (consumed != (want ? n : 0) || e != (want ? kExitOK : kExitReject))
        bad.Add(cp, "scan");
    }
    if (scan_not != nullptr) {
      const int e = UTF8GenericScan(scan_not, s, &consumed);
      // The scan-not table must give the reverse outcome for the same character.
      if (consumed != (want ? 0 : n) || e != (want ? kExitReject : kExitOK))
        bad.Add(cp, "scan-not");
    }
  }
  if (expected_members >= 0) {
    EXPECT_EQ(members, expected_members) << name;
  }
}

bool InRanges(int cp, std::initializer_list<std::pair<int, int>> ranges) {
  for (const auto& [lo, hi] : ranges) {
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

bool IsWhiteSpace(int cp) { return u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE); }

TEST(GeneratedPropertyTablesTest, WhitespaceMatchesIcu) {
  // 25 is the number of code points ICU gives White_Space.
  ExpectProperty("whitespace", &utf8propwhitespace_obj, &utf8scanwhitespace_obj,
                 &utf8scannotwhitespace_obj, IsWhiteSpace, 25);
  ExpectProperty(
      "horizwhitespace", &utf8prophorizwhitespace_obj,
      &utf8scanhorizwhitespace_obj, &utf8scannothorizwhitespace_obj,
      [](int cp) {
        // Removes U+000A..U+000D, U+0085, U+2028 and U+2029, seven code points, so 25 - 7 = 18.
        return IsWhiteSpace(cp) &&
               !InRanges(cp, {{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}});
      },
      18);
}

TEST(GeneratedPropertyTablesTest, CaseCategoriesMatchIcu) {
  // Membership is the general category alone: Lu, Ll or Lt. These properties have no scan-not
  // table.
  ExpectProperty("upper", &utf8propupper_obj, &utf8scanupper_obj, nullptr,
                 [](int cp) { return u_charType(cp) == U_UPPERCASE_LETTER; });
  ExpectProperty("lower", &utf8proplower_obj, &utf8scanlower_obj, nullptr,
                 [](int cp) { return u_charType(cp) == U_LOWERCASE_LETTER; });
  ExpectProperty("title", &utf8proptitle_obj, &utf8scantitle_obj, nullptr,
                 [](int cp) { return u_charType(cp) == U_TITLECASE_LETTER; });
}

bool IsChinese(int cp) {
  return InRanges(cp,
                  {{0x3005, 0x3005},   {0x3007, 0x3007},   {0x3021, 0x302D},
                   {0x3038, 0x303B},   {0x3105, 0x312F},   {0x31A0, 0x31BF},
                   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xF900, 0xFA6D},
                   {0xFA70, 0xFAD9},   {0x16FE3, 0x16FE3}, {0x16FF0, 0x16FF1},
                   {0x20000, 0x2A6DF}, {0x2A700, 0x2B739}, {0x2B740, 0x2B81D},
                   {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D},
                   {0x30000, 0x3134A}, {0x31350, 0x323AF}});
}

bool IsJapanese(int cp) {
  return InRanges(cp, {{0x3005, 0x3006},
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

bool IsKorean(int cp) {
  return InRanges(cp, {{0x1100, 0x11FF},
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

// The CJK sets are defined by code point ranges; their Han, kana and Hangul
// members are checked against ICU's scripts as a cross-check of the ranges
// themselves.
TEST(GeneratedPropertyTablesTest, CjkSetsFollowTheirRanges) {
  ExpectProperty("thai", &utf8propthai_obj, &utf8scanthai_obj, nullptr,
                 [](int cp) {
                   return InRanges(cp, {{0x0E01, 0x0E3A}, {0x0E40, 0x0E4E}});
                 });
  ExpectProperty("chinese", &utf8propchinese_obj, &utf8scanchinese_obj,
                 &utf8scannotchinese_obj, IsChinese);
  ExpectProperty("japanese", &utf8propjapanese_obj, &utf8scanjapanese_obj,
                 &utf8scannotjapanese_obj, IsJapanese);
  ExpectProperty("korean", &utf8propkorean_obj, &utf8scankorean_obj,
                 &utf8scannotkorean_obj, IsKorean);
  ExpectProperty(
      "koreansyllable", &utf8propkoreansyllable_obj,
      &utf8scankoreansyllable_obj, &utf8scannotkoreansyllable_obj,
      [](int cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }, 11172);
  // 0xD7A3 - 0xAC00 + 1 = 11172 members.
  ExpectProperty(
      "cjk", &utf8propcjk_obj, &utf8scancjk_obj, &utf8scannotcjk_obj,
      [](int cp) { return IsChinese(cp) || IsJapanese(cp) || IsKorean(cp); });
  // Checks the ranges themselves: every assigned code point in U+4E00..U+9FFF, which all lie
  // inside IsChinese, must be of Han script. ASSERT_EQ ends the test at the first failure.
  for (int cp = 0x4E00; cp <= 0x9FFF; ++cp) {
    UErrorCode status = U_ZERO_ERROR;
    if (u_charType(cp) != U_UNASSIGNED) {
      ASSERT_EQ(uscript_getScript(cp, &status), USCRIPT_HAN) << cp;
    }
  }
}

TEST(GeneratedPropertyTablesTest, PhraseDelimitersAndWhitespaceLook) {
  const auto phrase = [](int cp) {
    return InRanges(cp, {{0x0022, 0x0022},
                         {0x02BA, 0x02BA},
                         {0x030E, 0x030E},
                         {0x201C, 0x201F},
                         {0x2033, 0x2033},
                         {0x275D, 0x275E},
                         {0x301D, 0x301F},
                         {0xFF02, 0xFF02}});
  };
  // Eight ranges holding 1+1+1+4+1+2+3+1 = 14 code points; this set has only a property table.
  ExpectProperty("phrasedelimiter", &utf8propphrasedelimiter_obj, nullptr,
                 nullptr, phrase, 14);
  ExpectProperty(
      "whitespacelook", nullptr, &utf8scanwhitespacelook_obj, nullptr,
      [](int cp) {
        // plane is the code point shifted right by 16; (cp & 0xFFFE) == 0xFFFE picks the last two
        // code points of planes 1 to 13, e.g. U+1FFFE and U+1FFFF.
        const int plane = cp >> 16;
        return InRanges(
                   cp,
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
               (plane >= 1 && plane <= 13 && (cp & 0xFFFE) == 0xFFFE);
      });
}

TEST(GeneratedPropertyTablesTest, LettersMatchIcuCategoriesInTwoByteTables) {
  const auto letter = [](int cp) {
    // Letters, marks and numbers by general category, plus the fifteen code points listed below.
    if ((U_GET_GC_MASK(cp) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0)
      return true;
    switch (cp) {
      case 0x002B:
      case 0x005F:
      case 0x200C:
      case 0x200D:
      case 0x309B:
      case 0x309C:
      case 0x30A0:
      case 0x32FF:
      case 0xFF06:
      case 0xFF0B:
      case 0x1F19B:
      case 0x1F19E:
      case 0x1F19F:
      case 0x1F1A5:
      case 0x1F23B:
        return true;
      default:
        return false;
    }
  };
  Mismatches bad("letter");
  for (int cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (!IsScalar(cp)) continue;
    const std::string s = Utf8(cp);
    const int n = static_cast<int>(s.size());
    const bool want = letter(cp);
    if (UTF8HasGenericPropertyTwoByte(utf8propletter_obj, s.c_str()) != want)
      bad.Add(cp, "property");
    int consumed = -1;
    // Only the consumed length is compared for the two-byte scans, not their exit codes.
    UTF8GenericScanTwoByte(&utf8scanletter_obj, s, &consumed);
    if (consumed != (want ? n : 0)) bad.Add(cp, "scan");
    UTF8GenericScanTwoByte(&utf8scannotletter_obj, s, &consumed);
    if (consumed != (want ? 0 : n)) bad.Add(cp, "scan-not");
  }
  EXPECT_EQ(utf8propletter_obj.entry_width, 2);
}

// Every scalar value against the definition of the interchange set.
TEST(GeneratedInterchangeTableTest, AcceptsExactlyTheInterchangeSet) {
  Mismatches bad("interchange");
  for (int cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (!IsScalar(cp)) continue;
    // Tab, LF, FF, CR and U+0020..U+007E, then U+00A0 up to the surrogates, U+E000..U+FDCF, and
    // from U+FDF0 on every code point except the last two of each plane: U+FFFE and U+10FFFF both
    // fail (cp & 0xFFFF) <= 0xFFFD.
    const bool want = cp == 0x09 || cp == 0x0A || cp == 0x0C || cp == 0x0D ||
                      (cp >= 0x20 && cp <= 0x7E) ||
                      (cp >= 0xA0 && cp <= 0xD7FF) ||
                      (cp >= 0xE000 && cp <= 0xFDCF) ||
                      (cp >= 0xFDF0 && (cp & 0xFFFF) <= 0xFFFD);
    const std::string s = Utf8(cp);
    int consumed = -1;
    const int e = UTF8GenericScan(&utf8acceptinterchange_obj, s, &consumed);
    if (consumed != (want ? static_cast<int>(s.size()) : 0) ||
        e != (want ? kExitOK : kExitReject)) {
      bad.Add(cp, "interchange scan");
    }
  }
  // The fast-path bias constants are pinned alongside the per-code-point results.
  EXPECT_EQ(utf8acceptinterchange_obj.fast_low_bias, 0x20202020u);
  EXPECT_EQ(utf8acceptinterchange_obj.fast_high_bias, 0x01010101u);
}

}  // namespace
