/*
 * Encodes bytes as RFC 4648 Base32 in the standard or the extended-hex alphabet, and decodes text
 * in either one. Every path works on 5-byte groups held as 40-bit numbers: LoadGroup and
 * EncodeGroup turn 5 bytes into 8 characters of 5 bits each. Decoding looks characters up in a
 * DecodeTable built at compile time, and uses kBytesForChars to map a group's count of characters
 * before "=" to its byte count. The string wrappers size the output first, then call the buffer
 * routines and trim or clear the result.
 */
#include "strings/base32.h"

#include <cstdint>
#include <cstring>

#include "strings/hex_digits.h"

namespace strings {
namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase32HexAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// Negative so they can never be mistaken for a character value, which is always 0 to 31.
constexpr signed char kInvalid = -1;
constexpr signed char kPadding = -2;

// Character values of one alphabet: 0 to 31 for its characters in either case,
// kPadding for "=", kInvalid for everything else.
struct DecodeTable {
  signed char value[256];

  // Lower-case entries are added only for letters; the digits of either alphabet have no case.
  constexpr explicit DecodeTable(const char* alphabet) : value() {
    for (signed char& v : value) v = kInvalid;
    value[static_cast<unsigned char>('=')] = kPadding;
    for (int i = 0; i < 32; ++i) {
      const char c = alphabet[i];
      value[static_cast<unsigned char>(c)] = static_cast<signed char>(i);
      if (c >= 'A' && c <= 'Z')
        value[static_cast<unsigned char>(c - 'A' + 'a')] =
            static_cast<signed char>(i);
    }
  }

  int operator[](char c) const { return value[static_cast<unsigned char>(c)]; }
};

constexpr DecodeTable kBase32Table(kBase32Alphabet);
constexpr DecodeTable kBase32HexTable(kBase32HexAlphabet);

// Characters kept of the last group for a final 1, 2, 3 or 4 bytes; the rest of
// its 8 are "=".
constexpr int kCharsForBytes[5] = {0, 2, 4, 5, 7};

// Bytes decoded from a group by its count of characters before the first "=";
// -1 where RFC 4648 has no such group (the last character would carry fewer
// bits than the padding implies, so the text was not made by an encoder).
constexpr int kBytesForChars[9] = {0, -1, 1, -1, 2, 3, -1, 4, 5};

// 5 bytes as a 40-bit number, first byte highest.
uint64_t LoadGroup(const unsigned char* bytes) {
  uint64_t bits = 0;
  for (int i = 0; i < 5; ++i) bits = (bits << 8) | bytes[i];
  return bits;
}

// Writes the low 40 bits back as 5 bytes, high byte first; byte i takes bits 39 - 8i down to 32 -
// 8i.
void StoreGroup(uint64_t bits, unsigned char* bytes) {
  for (int i = 0; i < 5; ++i)
    bytes[i] = static_cast<unsigned char>(bits >> (32 - 8 * i));
}

void EncodeGroup(const unsigned char* bytes, const char* alphabet, char* out) {
  const uint64_t bits = LoadGroup(bytes);
  // Character i takes bits 39 - 5i down to 35 - 5i, so the 8 characters use all 40 bits.
  for (int i = 0; i < 8; ++i) out[i] = alphabet[(bits >> (35 - 5 * i)) & 31];
}

// Decodes 8 characters without validation: characters outside the alphabet
// count as 0.
uint64_t DecodeGroupLenient(const char* in) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    // Always uses the standard table, and negative entries (padding and invalid characters)
    // contribute 0.
    const int v = kBase32Table[in[i]];
    bits = (bits << 5) | static_cast<uint64_t>(v < 0 ? 0 : v);
  }
  return bits;
}

size_t Escape(const unsigned char* src, size_t szsrc, char* dest, size_t szdest,
              const char* alphabet) {
  size_t written = 0;
  while (szsrc > 0) {
    // Checked before each group, so a buffer too small for the whole text returns 0 but keeps the
    // groups already written.
    if (szdest - written < 8) return 0;
    char* out = dest + written;
    const size_t take = szsrc < 5 ? szsrc : 5;
    if (take == 5) {
      EncodeGroup(src, alphabet, out);
    } else {
      // Zero-filling makes the unused low bits of the last kept character 0. For example 1 byte
      // keeps 2 characters, 10 bits, and its final 2 bits are 0.
      unsigned char last[5] = {};
      std::memcpy(last, src, take);
      EncodeGroup(last, alphabet, out);
      std::memset(out + kCharsForBytes[take], '=',
                  static_cast<size_t>(8 - kCharsForBytes[take]));
    }
    src += take;
    szsrc -= take;
    written += 8;
  }
  return written;
}

ptrdiff_t Unescape(const char* src, size_t slen, char* dest, size_t szdest,
                   const DecodeTable& table) {
  size_t written = 0;
  for (size_t start = 0; start < slen; start += 8) {
    const size_t group_length = slen - start < 8 ? slen - start : 8;
    int significant = 8;
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) {
      // Short groups are handled here rather than by reading past slen.
      const int v = i < group_length
                        ? table[src[start + i]]
                        : kPadding;  // Missing characters count as "=".
      if (v == kInvalid) return -1;
      if (v == kPadding) {
        // significant records the index of the first "="; characters after it are still checked
        // for validity but no longer add bits.
        if (significant == 8) significant = static_cast<int>(i);
      } else if (significant == 8) {
        bits = (bits << 5) | static_cast<uint64_t>(v);
      }
    }
    const int bytes = kBytesForChars[significant];
    if (bytes < 0) return -1;
    // For example, significant = 2 leaves 10 bits in bits; shifting by 30 puts them at the top of
    // 40 bits, and the single byte of kBytesForChars[2] takes bits 39 to 32.
    bits <<= 5 * (8 - significant);  // Left-align to 40 bits; leftover bits of
                                     // the last character are dropped.
    for (int i = 0; i < bytes; ++i) {
      // The check comes before each byte, so a full buffer stops decoding mid-group.
      if (written == szdest) return -1;
      dest[written++] = static_cast<char>(bits >> (32 - 8 * i));
    }
  }
  return static_cast<ptrdiff_t>(written);
}

bool UnescapeToString(const char* src, size_t slen, std::string* dest,
                      const DecodeTable& table) {
  // An upper bound: each started group of 8 characters yields at most 5 bytes, so 10 characters
  // get room for 10 bytes.
  dest->resize((slen + 7) / 8 * 5);
  const ptrdiff_t written =
      Unescape(src, slen, dest->data(), dest->size(), table);
  if (written < 0) {
    dest->clear();
    return false;
  }
  dest->resize(static_cast<size_t>(written));
  return true;
}

bool EscapeToString(absl::string_view src, std::string* dest,
                    const char* alphabet) {
  // dest is sized for every group, so Escape cannot run out of room and its count can be ignored.
  dest->resize(CalculateBase32EscapedLen(src.size()));
  Escape(reinterpret_cast<const unsigned char*>(src.data()), src.size(),
         dest->data(), dest->size(), alphabet);
  return true;
}

}  // namespace

size_t CalculateBase32EscapedLen(size_t input_len) {
  // Rounds up to whole groups: 6 bytes give (6 + 4) / 5 * 8 = 16 characters.
  return (input_len + 4) / 5 * 8;
}

size_t Base32Escape(const unsigned char* src, size_t szsrc, char* dest,
                    size_t szdest) {
  return Escape(src, szsrc, dest, szdest, kBase32Alphabet);
}

size_t Base32HexEscape(const unsigned char* src, size_t szsrc, char* dest,
                       size_t szdest) {
  return Escape(src, szsrc, dest, szdest, kBase32HexAlphabet);
}

bool Base32Escape(absl::string_view src, std::string* dest) {
  return EscapeToString(src, dest, kBase32Alphabet);
}

bool Base32HexEscape(absl::string_view src, std::string* dest) {
  return EscapeToString(src, dest, kBase32HexAlphabet);
}

ptrdiff_t Base32Unescape(const char* src, size_t slen, char* dest,
                         size_t szdest) {
  return Unescape(src, slen, dest, szdest, kBase32Table);
}

bool Base32Unescape(const char* src, size_t slen, std::string* dest) {
  return UnescapeToString(src, slen, dest, kBase32Table);
}

bool Base32HexUnescape(absl::string_view src, std::string* dest) {
  return UnescapeToString(src.data(), src.size(), dest, kBase32HexTable);
}

void FiveBytesToEightBase32Digits(const unsigned char* in_bytes, char* out) {
  EncodeGroup(in_bytes, kBase32Alphabet, out);
}

void EightBase32DigitsToFiveBytes(const char* in, unsigned char* bytes_out) {
  StoreGroup(DecodeGroupLenient(in), bytes_out);
}

void EightBase32DigitsToTenHexDigits(const char* in, char* out) {
  const uint64_t bits = DecodeGroupLenient(in);
  // Hex digit i takes bits 39 - 4i down to 36 - 4i.
  for (int i = 0; i < 10; ++i)
    out[i] = kLowerHexDigits[(bits >> (36 - 4 * i)) & 0xf];
}

void TenHexDigitsToEightBase32Digits(const char* in, char* out) {
  unsigned char bytes[5];
  for (int i = 0; i < 5; ++i) {
    const int high = HexDigitValue(in[2 * i]);
    const int low = HexDigitValue(in[2 * i + 1]);
    // A negative HexDigitValue result, which marks a non-hex character, is read as the value 0.
    bytes[i] = static_cast<unsigned char>(((high < 0 ? 0 : high) << 4) |
                                          (low < 0 ? 0 : low));
  }
  EncodeGroup(bytes, kBase32Alphabet, out);
}

}  // namespace strings
