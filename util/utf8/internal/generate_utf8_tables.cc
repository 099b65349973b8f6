// Writes the definitions of every UTF-8 state table (declared in utf8_tables.h)
// from the Unicode character database. Runs at build time:
//
//   generate_utf8_tables <directory of UnicodeData.txt, CaseFolding.txt, PropList.txt> <output .cc>
//
// The output depends only on the data files, so it is the same on every run. A
// table that breaks a layout rule of the engine stops the build with a message
// naming the table and the rule.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/utf8/internal/state_table_builder.h"
#include "util/utf8/internal/unicode_character_data.h"

namespace utf8_tables {
namespace {

// The ranges are inclusive on both ends and are searched in order.
bool InRanges(int cp, std::initializer_list<std::pair<int, int>> ranges) {
  for (const auto& [lo, hi] : ranges) {
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

// Code points that may be exchanged between programs: no controls but tab, line
// feed, form feed and carriage return, no surrogates, no noncharacters.
bool IsInterchange(int cp) {
  // Below 0x20 only the four listed controls pass, so vertical tab (0x0B) and NUL are rejected.
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0C || cp == 0x0D;
  if (cp < 0x7F) return true;
  if (cp < 0xA0) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  // Masking with 0xFFFE catches the last two code points of every plane, for example 0x1FFFE and
  // 0x10FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  return cp <= kMaxCodePoint;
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

// Only the precomposed Hangul syllables count here, not the jamo or compatibility letters that
// IsKorean also accepts.
bool IsKoreanSyllable(int cp) { return cp >= 0xAC00 && cp <= 0xD7A3; }

bool IsThai(int cp) {
  return InRanges(cp, {{0x0E01, 0x0E3A}, {0x0E40, 0x0E4E}});
}

bool IsPhraseDelimiter(int cp) {
  return InRanges(cp, {{0x0022, 0x0022},
                       {0x02BA, 0x02BA},
                       {0x030E, 0x030E},
                       {0x201C, 0x201F},
                       {0x2033, 0x2033},
                       {0x275D, 0x275E},
                       {0x301D, 0x301F},
                       {0xFF02, 0xFF02}});
}

// Characters that show as blank or nothing.
bool LooksLikeWhitespace(int cp) {
  if (InRanges(cp, {{0x0000, 0x0020},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},
                    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
                    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
                    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
                    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
                    {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
                    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
                    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
                    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
                    {0xE0020, 0xE007F}, {0xEFFFE, 0x10FFFF}})) {
    return true;
  }
  // Noncharacters at the end of planes 1 to 13. Plane 0 and planes 14 to 16 are already covered by
  // the ranges above.
  const int plane = cp >> 16;
  return plane >= 1 && plane <= 13 && (cp & 0xFFFE) == 0xFFFE;
}

// Code points counted as letters on top of the general categories L, M and N.
bool IsLetterExtra(int cp) {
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
}

bool IsHorizontalWhitespace(const UnicodeCharacterData& d, int cp) {
  // Line breaks are taken out of White_Space, leaving spaces and tabs.
  if ((cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029)
    return false;
  return d.IsWhiteSpace(cp);
}

Conversion To(std::u32string target) {
  Conversion c;
  c.target = std::move(target);
  return c;
}

std::optional<Conversion> Simple(int cp, int mapped) {
  // An unchanged mapping yields no conversion, so the table leaves that character as it is.
  if (mapped == cp) return std::nullopt;
  return To(std::u32string(1, static_cast<char32_t>(mapped)));
}

// Full-width digits and Latin letters to ASCII, lowercased.
std::optional<Conversion> FullwidthAlnumLowered(int cp) {
  // Full-width letters of both cases become lowercase ASCII: for example 0xFF23 and 0xFF43 both
  // give 'c', and 0xFF15 gives '5'.
  if (cp >= 0xFF10 && cp <= 0xFF19)
    return To(std::u32string(1, U'0' + (cp - 0xFF10)));
  if (cp >= 0xFF21 && cp <= 0xFF3A)
    return To(std::u32string(1, U'a' + (cp - 0xFF21)));
  if (cp >= 0xFF41 && cp <= 0xFF5A)
    return To(std::u32string(1, U'a' + (cp - 0xFF41)));
  return std::nullopt;
}

// Builds the derived maps once in the constructor, then Build emits every table in a fixed order,
// checking each one's layout as it goes. The lookups inside the conversion functions read those
// maps and never change them.
class Generator {
 public:
  explicit Generator(const UnicodeCharacterData& d) : d_(d) {
    std::vector<int> m;
    // Scans every code point for canonical decompositions into exactly two code points. These give
    // the pair-to-composite map that the sound-mark logic uses.
    for (int cp = 0; cp <= kMaxCodePoint; ++cp) {
      if (d_.Decomposition(cp, &m) == DecompositionType::kCanonical &&
          m.size() == 2)
        compose_[{m[0], m[1]}] = cp;
    }
    // Half-width katakana and punctuation: the inverse of the narrow
    // decompositions of FF61-FF9F, the two white corner brackets and the
    // spacing sound marks, and voiced kana as base plus half-width mark.
    for (int cp = 0xFF61; cp <= 0xFF9F; ++cp) {
      if (d_.Decomposition(cp, &m) == DecompositionType::kNarrow &&
          m.size() == 1) {
        // emplace keeps the first half-width form found for a full-width character and never
        // overwrites it.
        halfwidth_of_.emplace(m[0],
                              std::u32string(1, static_cast<char32_t>(cp)));
      }
    }
    halfwidth_of_[0x300E] = U"\uFF62";
    halfwidth_of_[0x300F] = U"\uFF63";
    halfwidth_of_[0x309B] = U"\uFF9E";
    halfwidth_of_[0x309C] = U"\uFF9F";
    // For each canonical pair whose mark is the voiced U+3099 or the semi-voiced U+309A, the base
    // must have a single half-width form within FF66 to FF9D. The composite then maps to that
    // half-width base followed by the half-width mark.
    for (const auto& [pair, composite] : compose_) {
      const auto [base, mark] = pair;
      if (mark != 0x3099 && mark != 0x309A) continue;
      auto it = halfwidth_of_.find(base);
      if (it == halfwidth_of_.end() || it->second.size() != 1) continue;
      if (it->second[0] < 0xFF66 || it->second[0] > 0xFF9D) continue;
      voiced_halfwidth_[composite] =
          it->second + (mark == 0x3099 ? U"\uFF9E" : U"\uFF9F");
    }
    // Merging makes HalfwidthKatakana split voiced kana too. For example, a precomposed voiced
    // kana becomes two half-width characters.
    for (const auto& [cp, hw] : voiced_halfwidth_) halfwidth_of_[cp] = hw;
  }

  // Every table is checked right after it is built. A layout failure throws std::runtime_error,
  // which main reports before writing anything. The push order is the order of the output.
  std::vector<BuiltTable> Build() {
    std::vector<BuiltTable> t;
    auto conversion = [&](const std::string& name, ConversionFn fn,
                          bool do_again) {
      t.push_back(BuildConversionTable(name, fn, do_again));
      Check(t.back(), true);
    };
    auto scan = [&](const std::string& name, std::function<bool(int)> passes) {
      t.push_back(BuildScanTable(name, passes));
      Check(t.back(), false);
    };
    auto property = [&](const std::string& name,
                        std::function<bool(int)> member) {
      t.push_back(BuildPropertyTable(
          name, 1, [&](int cp) { return member(cp) ? 1 : 0; }));
      Check(t.back(), false);
    };
    // A property with its scan table and, when with_not, its scan-not table.
    auto family = [&](const std::string& stem, std::function<bool(int)> member,
                      bool with_not) {
      property("utf8prop" + stem + "_obj", member);
      scan("utf8scan" + stem + "_obj", member);
      if (with_not)
        scan("utf8scannot" + stem + "_obj",
             [&](int cp) { return !member(cp); });
    };

    scan("utf8acceptinterchange_obj", IsInterchange);

    conversion(
        "utf8cvtlower_obj",
        [&](int cp) { return Simple(cp, d_.SimpleLowercase(cp)); }, true);
    conversion(
        "utf8cvtlowerorig_obj", [&](int cp) { return LowerOrig(cp); }, true);
    conversion(
        "utf8cvtlowerorigja_obj", [&](int cp) { return LowerOrigJa(cp); },
        true);
    conversion(
        "utf8cvtupper_obj",
        [&](int cp) { return Simple(cp, d_.SimpleUppercase(cp)); }, false);
    conversion(
        "utf8cvttitle_obj",
        [&](int cp) { return Simple(cp, d_.SimpleTitlecase(cp)); }, false);
    conversion(
        "utf8cvtfolded_obj", [&](int cp) { return Folded(cp); }, true);
    conversion(
        "utf8cvtfw_obj", [&](int cp) { return Fullwidth(cp); }, false);
    conversion(
        "utf8cvtfw_an_obj", [&](int cp) { return FullwidthAlnum(cp); }, false);
    conversion(
        "utf8cvthwk_obj", [&](int cp) { return HalfwidthKatakana(cp); }, false);
    // These scan tables pass exactly the characters that the matching conversion leaves alone, so
    // they mark the prefix that ApplyWideCompatibility can copy unchanged.
    scan("utf8scannotfw_obj", [&](int cp) { return !Fullwidth(cp); });
    scan("utf8scannotfw_an_obj", [&](int cp) { return !FullwidthAlnum(cp); });
    scan("utf8scannothwk_obj", [&](int cp) { return !HalfwidthKatakana(cp); });

    family(
        "whitespace", [&](int cp) { return d_.IsWhiteSpace(cp); }, true);
    family(
        "horizwhitespace",
        [&](int cp) { return IsHorizontalWhitespace(d_, cp); }, true);
    family(
        "upper", [&](int cp) { return d_.GeneralCategory(cp) == "Lu"; }, false);
    family(
        "lower", [&](int cp) { return d_.GeneralCategory(cp) == "Ll"; }, false);
    family(
        "title", [&](int cp) { return d_.GeneralCategory(cp) == "Lt"; }, false);
    family("thai", IsThai, false);
    family("chinese", IsChinese, true);
    family("japanese", IsJapanese, true);
    family("korean", IsKorean, true);
    family("koreansyllable", IsKoreanSyllable, true);
    family(
        "cjk",
        [](int cp) { return IsChinese(cp) || IsJapanese(cp) || IsKorean(cp); },
        true);
    property("utf8propphrasedelimiter_obj", IsPhraseDelimiter);
    scan("utf8scanwhitespacelook_obj", LooksLikeWhitespace);

    // Letters need more states than 8-bit entries can number.
    auto letter = [&](int cp) {
      // The first letter of the general category decides the class, so any L*, M* or N* counts as
      // a letter, and IsLetterExtra adds more.
      const char c = d_.GeneralCategory(cp)[0];
      return c == 'L' || c == 'M' || c == 'N' || IsLetterExtra(cp);
    };
    t.push_back(BuildPropertyTable("utf8propletter_obj", 2,
                                   [&](int cp) { return letter(cp) ? 1 : 0; }));
    Check(t.back(), false);
    t.push_back(BuildScanTableTwoByte("utf8scanletter_obj", letter));
    Check(t.back(), false);
    t.push_back(BuildScanTableTwoByte("utf8scannotletter_obj",
                                      [&](int cp) { return !letter(cp); }));
    Check(t.back(), false);
    return t;
  }

 private:
  static void Check(const BuiltTable& t, bool conversion) {
    // CheckLayout returns an empty string when the table keeps every layout rule.
    const std::string broken = CheckLayout(t, conversion);
    if (!broken.empty()) throw std::runtime_error(t.name + ": " + broken);
  }

  std::optional<Conversion> LowerOrig(int cp) const {
    // Full-width letters are tried first, so U+FF21 becomes 'a' rather than the U+FF41 that simple
    // lowercase would give.
    if (auto c = FullwidthAlnumLowered(cp)) return c;
    return Simple(cp, d_.SimpleLowercase(cp));
  }

  // Half-width katakana U+FF65-U+FF9F to their full-width forms; a kana whose
  // voiced form the sound-mark rule composes takes a following mark into it.
  std::optional<Conversion> LowerOrigJa(int cp) const {
    // Within FF65 to FF9F, only narrow one-to-one decompositions convert. The others are left
    // unchanged rather than falling through to ordinary lowercasing.
    if (cp >= 0xFF65 && cp <= 0xFF9F) {
      std::vector<int> m;
      if (d_.Decomposition(cp, &m) != DecompositionType::kNarrow ||
          m.size() != 1)
        return std::nullopt;
      Conversion c = To(std::u32string(1, static_cast<char32_t>(m[0])));
      // A following mark is absorbed only when the engine's byte rule provably gives the right
      // composite.
      c.sound_mark = SoundMarkRuleComposes(cp, m[0]);
      return c;
    }
    return LowerOrig(cp);
  }

  // Whether the engine's sound-mark rule turns kana (the full-width form of
  // halfwidth) into its precomposed voiced form, and into its semi-voiced form
  // wherever the rule applies that mark.
  bool SoundMarkRuleComposes(int halfwidth, int kana) const {
    auto voiced = compose_.find({kana, 0x3099});
    if (voiced == compose_.end()) return false;
    const std::string hw = EncodeUtf8(halfwidth);
    const uint8_t c = static_cast<uint8_t>(hw.back());
    std::string out = EncodeUtf8(kana);
    if (c == 0x80) {
      out[1] = static_cast<char>(0x83);
      out[2] = static_cast<char>(0x80);
    } else if (c == 0xB3) {
      out[1] = static_cast<char>(0x83);
      out[2] = static_cast<char>(0xB4);
    } else {
      out[2] = static_cast<char>(out[2] + 1);
    }
    // Any mismatch returns false, so the table never asks the engine for a merge that would
    // produce the wrong character.
    if (out != EncodeUtf8(voiced->second)) return false;
    if (c >= 0x8A && c <= 0x8E) {
      auto semi = compose_.find({kana, 0x309A});
      std::string semi_out = EncodeUtf8(kana);
      semi_out[2] = static_cast<char>(semi_out[2] + 2);
      if (semi == compose_.end() || semi_out != EncodeUtf8(semi->second))
        return false;
    }
    return true;
  }

  std::optional<Conversion> Folded(int cp) const {
    const std::vector<int> f = d_.FullCaseFolding(cp);
    // A fold to the character itself means no change. Otherwise the whole sequence becomes the
    // target, for example U+00DF to "ss".
    if (f.size() == 1 && f[0] == cp) return std::nullopt;
    std::u32string s;
    for (int x : f) s.push_back(static_cast<char32_t>(x));
    return To(s);
  }

  std::optional<Conversion> Fullwidth(int cp) const {
    std::vector<int> m;
    // Only <wide> decompositions to a single code point convert. The markup field holds the entity
    // form used for these five characters when the text is not plain.
    if (d_.Decomposition(cp, &m) != DecompositionType::kWide || m.size() != 1)
      return std::nullopt;
    Conversion c = To(std::u32string(1, static_cast<char32_t>(m[0])));
    switch (cp) {
      case 0xFF02:
        c.markup = U"&quot;";
        break;
      case 0xFF06:
        c.markup = U"&amp;";
        break;
      case 0xFF07:
        c.markup = U"&apos;";
        break;
      case 0xFF1C:
        c.markup = U"&lt;";
        break;
      case 0xFF1E:
        c.markup = U"&gt;";
        break;
      default:
        break;
    }
    return c;
  }

  std::optional<Conversion> FullwidthAlnum(int cp) const {
    // Digits and Latin letters only, converted through Fullwidth, so case is kept, unlike
    // FullwidthAlnumLowered.
    if (!InRanges(cp, {{0xFF10, 0xFF19}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}}))
      return std::nullopt;
    return Fullwidth(cp);
  }

  std::optional<Conversion> HalfwidthKatakana(int cp) const {
    auto it = halfwidth_of_.find(cp);
    if (it == halfwidth_of_.end()) return std::nullopt;
    return To(it->second);
  }

  const UnicodeCharacterData& d_;
  // Filled once in the constructor and only read afterwards.
  std::map<std::pair<int, int>, int> compose_;  // Canonical pairs -> composite.
  // Full-width or voiced character to its half-width string, including the voiced entries merged
  // from voiced_halfwidth_.
  std::map<int, std::u32string> halfwidth_of_;
  // Voiced composite to its half-width base plus half-width mark.
  std::map<int, std::u32string> voiced_halfwidth_;
};

}  // namespace
}  // namespace utf8_tables

int main(int argc, char** argv) {
  // Exit code 2 for wrong usage, and 1 for a load, build or write failure.
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <unicode data directory> <output .cc>\n",
                 argv[0]);
    return 2;
  }
  utf8_tables::UnicodeCharacterData data;
  std::string error;
  if (!data.Load(argv[1], &error)) {
    std::fprintf(stderr, "generate_utf8_tables: %s\n", error.c_str());
    return 1;
  }
  std::vector<utf8_tables::BuiltTable> tables;
  try {
    tables = utf8_tables::Generator(data).Build();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_utf8_tables: %s\n", e.what());
    return 1;
  }
  std::string text = utf8_tables::WriteTables(tables);
  // A trailing comment in the output lists each table's state count, remap count and entry count.
  text += "// Tables (states, remap entries, entries):\n";
  for (const auto& t : tables) {
    text += "//   " + t.name + ": " + std::to_string(t.states) + ", " +
            std::to_string(t.remaps.size()) + ", " +
            std::to_string(t.entries.size()) + "\n";
  }
  // Writing to a temporary file and renaming it means the output path is only replaced once the
  // text has been written and the stream reports no error.
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::fprintf(stderr, "generate_utf8_tables: cannot write %s\n",
                   tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "generate_utf8_tables: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
