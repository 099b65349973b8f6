// The parts of the Unicode character database that the state tables are made
// from, read from the text files of the database (UnicodeData.txt,
// CaseFolding.txt, PropList.txt). Used by the table generator at build time.

#ifndef UTIL_UTF8_INTERNAL_UNICODE_CHARACTER_DATA_H_
#define UTIL_UTF8_INTERNAL_UNICODE_CHARACTER_DATA_H_

#include <array>
#include <map>
#include <string>
#include <vector>

namespace utf8_tables {

inline constexpr int kMaxCodePoint = 0x10FFFF;

// Decomposition tags of UnicodeData.txt field 5 that the tables use.
enum class DecompositionType { kNone, kCanonical, kWide, kNarrow, kOther };

class UnicodeCharacterData {
 public:
  // Reads the database files in `directory`. On failure returns false and sets
  // *error.
  bool Load(const std::string& directory, std::string* error);

  // Two-letter general category ("Lu", "Cn" for unassigned code points).
  std::string GeneralCategory(int cp) const {
    return std::string(category_[cp].data(), 2);
  }
  // Simple case mappings (fields 12, 13, 14); a code point without one maps to
  // itself.
  int SimpleUppercase(int cp) const { return Lookup(upper_, cp); }
  int SimpleLowercase(int cp) const { return Lookup(lower_, cp); }
  // Simple_Titlecase_Mapping: field 14, or field 12 where field 14 is empty.
  int SimpleTitlecase(int cp) const;
  // Full case folding: the statuses C and F of CaseFolding.txt; a code point
  // without one folds to itself.
  std::vector<int> FullCaseFolding(int cp) const;
  DecompositionType Decomposition(int cp, std::vector<int>* mapping) const;
  bool IsWhiteSpace(int cp) const { return white_space_[cp]; }

 private:
  static int Lookup(const std::map<int, int>& m, int cp) {
    auto it = m.find(cp);
    return it == m.end() ? cp : it->second;
  }
  bool LoadUnicodeData(const std::string& path, std::string* error);
  bool LoadCaseFolding(const std::string& path, std::string* error);
  bool LoadPropList(const std::string& path, std::string* error);

  std::vector<std::array<char, 2>> category_;
  std::map<int, int> upper_, lower_, title_;
  std::map<int, std::vector<int>> folding_;
  std::map<int, std::pair<DecompositionType, std::vector<int>>> decomposition_;
  std::vector<bool> white_space_;
};

}  // namespace utf8_tables

#endif  // UTIL_UTF8_INTERNAL_UNICODE_CHARACTER_DATA_H_
