/*
 * Reads three text files of the Unicode character database into maps and arrays that the table
 * generator then queries by code point. Load first resets the dense per-code-point arrays. It then
 * parses UnicodeData.txt for categories, simple case mappings and decompositions, CaseFolding.txt
 * for full folding, and PropList.txt for White_Space, stopping at the first file that fails. Small
 * helpers split fields on semicolons, trim blanks and read hex numbers and ranges. Load must run
 * before any accessor, because the category and white-space arrays are only sized there.
 */
#include "util/utf8/internal/unicode_character_data.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace utf8_tables {
namespace {

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(field);
  // std::getline drops an empty last field, so a separator at the end of the line adds one: "a;b;"
  // gives "a", "b", "". UnicodeData.txt lines whose titlecase field is empty need this to reach
  // the 15 fields checked below.
  if (!line.empty() && line.back() == sep) out.push_back("");
  return out;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// strtol with base 16 skips leading blanks and stops at the first non-hex character.
int Hex(const std::string& s) {
  return static_cast<int>(std::strtol(s.c_str(), nullptr, 16));
}

std::vector<int> HexList(const std::string& s) {
  std::vector<int> out;
  std::istringstream in(s);
  std::string word;
  while (in >> word) out.push_back(Hex(word));
  return out;
}

// "0009..000D" or "0020" -> [first, last].
std::pair<int, int> Range(const std::string& s) {
  const size_t dots = s.find("..");
  if (dots == std::string::npos) return {Hex(s), Hex(s)};
  return {Hex(s.substr(0, dots)), Hex(s.substr(dots + 2))};
}

}  // namespace

bool UnicodeCharacterData::Load(const std::string& directory,
                                std::string* error) {
  // Every code point starts as Cn and not white space, so code points the files never name keep
  // those values. The && chain stops at the first loader that fails.
  category_.assign(kMaxCodePoint + 1, std::array<char, 2>{'C', 'n'});
  white_space_.assign(kMaxCodePoint + 1, false);
  return LoadUnicodeData(directory + "/UnicodeData.txt", error) &&
         LoadCaseFolding(directory + "/CaseFolding.txt", error) &&
         LoadPropList(directory + "/PropList.txt", error);
}

bool UnicodeCharacterData::LoadUnicodeData(const std::string& path,
                                           std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int range_first = -1;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = Split(line, ';');
    if (f.size() < 15 || f[2].size() != 2) {
      *error = path + ": malformed line: " + line;
      return false;
    }
    ++lines;
    const int cp = Hex(f[0]);
    const std::array<char, 2> gc{f[2][0], f[2][1]};
    // Large blocks are given as a pair of lines "<Name, First>" and "<Name,
    // Last>".
    if (f[1].size() > 8 && f[1].compare(f[1].size() - 8, 8, ", First>") == 0) {
      // The First line only records where the block starts. The Last line fills the whole block,
      // First included, with its own category, and neither line's case or decomposition fields are
      // read.
      range_first = cp;
      continue;
    }
    if (f[1].size() > 7 && f[1].compare(f[1].size() - 7, 7, ", Last>") == 0 &&
        range_first >= 0) {
      for (int c = range_first; c <= cp; ++c) category_[c] = gc;
      range_first = -1;
      continue;
    }
    category_[cp] = gc;
    // An empty field leaves no map entry, so Lookup returns the code point itself.
    if (!f[12].empty()) upper_[cp] = Hex(f[12]);
    if (!f[13].empty()) lower_[cp] = Hex(f[13]);
    if (!f[14].empty()) title_[cp] = Hex(f[14]);
    const std::string& d = f[5];
    if (!d.empty()) {
      DecompositionType type = DecompositionType::kCanonical;
      std::string rest = d;
      // A tagged mapping such as "<wide> 0041" gives kWide with mapping [0x41]; tags other than
      // wide and narrow become kOther, and untagged mappings are canonical.
      if (d[0] == '<') {
        const size_t close = d.find('>');
        const std::string tag = d.substr(1, close - 1);
        type = tag == "wide"     ? DecompositionType::kWide
               : tag == "narrow" ? DecompositionType::kNarrow
                                 : DecompositionType::kOther;
        rest = d.substr(close + 1);
      }
      decomposition_[cp] = {type, HexList(rest)};
    }
  }
  // The count covers every non-empty line, block First and Last lines included.
  if (lines < 30000) {
    *error = path + ": only " + std::to_string(lines) + " lines";
    return false;
  }
  return true;
}

bool UnicodeCharacterData::LoadCaseFolding(const std::string& path,
                                           std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (Trim(line).empty()) continue;
    const std::vector<std::string> f = Split(line, ';');
    if (f.size() < 3) {
      *error = path + ": malformed line: " + line;
      return false;
    }
    const std::string status = Trim(f[1]);
    // Only statuses C and F are stored. A later line for the same code point overwrites the
    // earlier entry.
    if (status == "C" || status == "F")
      folding_[Hex(Trim(f[0]))] = HexList(f[2]);
  }
  return !folding_.empty();
}

bool UnicodeCharacterData::LoadPropList(const std::string& path,
                                        std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    const std::vector<std::string> f = Split(line, ';');
    // Blank and comment-only lines split into fewer than two fields, so they are skipped together
    // with other properties.
    if (f.size() < 2 || Trim(f[1]) != "White_Space") continue;
    const auto [first, last] = Range(Trim(f[0]));
    for (int c = first; c <= last; ++c) white_space_[c] = true;
    // found counts matching lines, not code points: "0009..000D" marks five code points but adds
    // one.
    ++found;
  }
  if (found == 0) {
    *error = path + ": no White_Space entries";
    return false;
  }
  return true;
}

int UnicodeCharacterData::SimpleTitlecase(int cp) const {
  auto it = title_.find(cp);
  if (it != title_.end()) return it->second;
  // With no field 14 entry, the uppercase mapping is used, which is the code point itself when
  // field 12 is empty as well.
  return SimpleUppercase(cp);
}

std::vector<int> UnicodeCharacterData::FullCaseFolding(int cp) const {
  auto it = folding_.find(cp);
  // A code point without a C or F entry folds to a one-element list holding itself.
  if (it == folding_.end()) return {cp};
  return it->second;
}

DecompositionType UnicodeCharacterData::Decomposition(
    int cp, std::vector<int>* mapping) const {
  auto it = decomposition_.find(cp);
  if (it == decomposition_.end()) {
    // The mapping is cleared so a kNone result never carries the output of an earlier call.
    mapping->clear();
    return DecompositionType::kNone;
  }
  *mapping = it->second.second;
  return it->second.first;
}

}  // namespace utf8_tables
