// absl::CharSet: a set of bytes as a 256-bit mask, usable in constant
// expressions.
//
//   constexpr absl::CharSet kSeparators(",;");
//   if (kSeparators.contains(c)) ...
//   constexpr absl::CharSet kWord = absl::CharSet::AsciiAlphanumerics() | absl::CharSet::Char('_');

#ifndef ABSL_STRINGS_CHARSET_H_
#define ABSL_STRINGS_CHARSET_H_

#include <cstdint>

#include "absl/base/config.h"
#include "absl/strings/string_view.h"

namespace absl {
ABSL_NAMESPACE_BEGIN

class CharSet {
 public:
  constexpr CharSet() : m_{0, 0, 0, 0} {}

  // The bytes of `str`.
  constexpr explicit CharSet(absl::string_view str) : m_{0, 0, 0, 0} {
    for (char c : str) SetChar(static_cast<unsigned char>(c));
  }

  constexpr bool contains(char c) const {
    const auto u = static_cast<unsigned char>(c);
    return ((m_[u / 64] >> (u % 64)) & 1) == 1;
  }

  constexpr bool empty() const { return (m_[0] | m_[1] | m_[2] | m_[3]) == 0; }

  static constexpr CharSet Char(char x) {
    return CharSet(CharMaskForWord(x, 0), CharMaskForWord(x, 1),
                   CharMaskForWord(x, 2), CharMaskForWord(x, 3));
  }

  // The bytes from `lo` to `hi`, both included.
  static constexpr CharSet Range(char lo, char hi) {
    CharSet set;
    for (int c = static_cast<unsigned char>(lo);
         c <= static_cast<unsigned char>(hi); ++c)
      set.SetChar(c);
    return set;
  }

  friend constexpr CharSet operator&(const CharSet& a, const CharSet& b) {
    return CharSet(a.m_[0] & b.m_[0], a.m_[1] & b.m_[1], a.m_[2] & b.m_[2],
                   a.m_[3] & b.m_[3]);
  }
  friend constexpr CharSet operator|(const CharSet& a, const CharSet& b) {
    return CharSet(a.m_[0] | b.m_[0], a.m_[1] | b.m_[1], a.m_[2] | b.m_[2],
                   a.m_[3] | b.m_[3]);
  }
  friend constexpr CharSet operator~(const CharSet& a) {
    return CharSet(~a.m_[0], ~a.m_[1], ~a.m_[2], ~a.m_[3]);
  }

  static constexpr CharSet AsciiUppercase() { return Range('A', 'Z'); }
  static constexpr CharSet AsciiLowercase() { return Range('a', 'z'); }
  static constexpr CharSet AsciiDigits() { return Range('0', '9'); }
  static constexpr CharSet AsciiAlphabet() {
    return AsciiLowercase() | AsciiUppercase();
  }
  static constexpr CharSet AsciiAlphanumerics() {
    return AsciiDigits() | AsciiAlphabet();
  }
  static constexpr CharSet AsciiHexDigits() {
    return AsciiDigits() | Range('A', 'F') | Range('a', 'f');
  }
  static constexpr CharSet AsciiPrintable() { return Range(0x20, 0x7e); }
  static constexpr CharSet AsciiWhitespace() { return CharSet("\t\n\v\f\r "); }
  static constexpr CharSet AsciiPunctuation() {
    return AsciiPrintable() & ~AsciiWhitespace() & ~AsciiAlphanumerics();
  }

 private:
  constexpr CharSet(uint64_t b0, uint64_t b1, uint64_t b2, uint64_t b3)
      : m_{b0, b1, b2, b3} {}

  static constexpr uint64_t CharMaskForWord(char x, int word) {
    const auto u = static_cast<unsigned char>(x);
    return u / 64 == word ? uint64_t{1} << (u % 64) : 0;
  }

  constexpr void SetChar(int c) { m_[c / 64] |= uint64_t{1} << (c % 64); }

  uint64_t m_[4];
};

ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_STRINGS_CHARSET_H_
