// Conversion between one UTF-8 character and its code point (rune), under plain
// C names.
//
// Decoders store U+FFFD (Runeerror) for a byte sequence that is not a
// character; callers tell a real U+FFFD from an error by its length, 3. Encoded
// surrogates (ED A0-BF xx) are accepted as runes D800-DFFF.

#ifndef UTIL_UTF8_RUNE_H_
#define UTIL_UTF8_RUNE_H_

typedef signed int Rune;

enum {
  UTFmax = 4,          // Most bytes one rune needs.
  Runeself = 0x80,     // Runes below this are one byte.
  Runeerror = 0xFFFD,  // Stored by the decoders for ill-formed input.
  Runemax = 0x10FFFF,  // Largest code point.
};

#ifdef __cplusplus
extern "C" {
#endif

// Decodes the first character of the length bytes at str into *rune. Returns
// the bytes consumed: 1 to 4, 1 for an ill-formed sequence, 0 when length is 0
// or less or ends inside a character that may continue beyond it.
int charntorune(Rune* rune, const char* str, int length);

// As charntorune, without a length: a terminating byte must be readable after a
// cut-off character. Returns 1 to 4, 1 for every error.
int chartorune(Rune* rune, const char* str);

// Decodes as charntorune and reports the bytes consumed through *consumed: 0
// when the input ends inside a character, 1 for every error, even at length 1
// for a byte that can never start a character (80-BF, C0, C1, F5-FF). Returns
// non-zero when the character is valid, a correctly encoded U+FFFD included.
int isvalidcharntorune(const char* str, int length, Rune* rune, int* consumed);

// Encodes *rune into str (room for 4 bytes needed) and returns the byte count.
// Values at or above 0x110000, negative values included, are written as U+FFFD;
// surrogate values are written as they are.
int runetochar(char* str, const Rune* rune);

// Bytes runetochar writes for rune (3 for the values it replaces by U+FFFD).
int runelen(Rune rune);

// Sum of runelen over the nrune runes at r; 0 when nrune is below 1.
int runenlen(const Rune* r, int nrune);

// 1 when the n bytes at str cover the whole first character (by its lead byte),
// else 0.
int fullrune(const char* str, int n);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // UTIL_UTF8_RUNE_H_
