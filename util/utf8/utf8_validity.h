// Whether UTF-8 text is structurally valid (well-formed, RFC 3629 and Unicode
// Table 3-7) or interchange valid (well-formed and free of the code points that
// must not be exchanged between programs), and repairs of text that is not.
//
// Every check has a span form: the length of the longest good prefix, which
// never ends inside a character. Checks never fail; bad text only makes them
// answer false or a short span. The repairs that take a replacement byte stop
// the process when the caller breaks their preconditions (a destination shorter
// than the source, a replacement byte that is not printable ASCII).

#ifndef UTIL_UTF8_UTF8_VALIDITY_H_
#define UTIL_UTF8_UTF8_VALIDITY_H_

#include <cstdint>
#include <string>

#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"

namespace UniLib {

// 1 for the bytes that may appear in valid Latin-1 text: 09, 0A, 0C, 0D, 20-7E
// and A0-FF.
extern const uint8_t kValidLatin1Tbl[256];

// Structural validity.
bool IsStructurallyValid(const char* src, int len);
bool IsStructurallyValid(absl::string_view src);
// Walks the Cord's chunks in place; at most 4 bytes are copied at a chunk
// boundary.
bool IsStructurallyValid(const absl::Cord& src);
inline bool CordIsStructurallyValid(const absl::Cord& src) {
  return IsStructurallyValid(src);
}
int SpanStructurallyValid(const char* src, int len);
int SpanStructurallyValid(absl::string_view src);

// Byte-for-byte repair: copies src into dst (unless they are the same buffer;
// they may overlap) and writes replace_char over the first byte of every
// ill-formed character, resuming at the byte after it. Returns src_bytes. Needs
// dst_bytes >= src_bytes and a printable ASCII replace_char.
int CoerceToStructurallyValid(const char* src, int src_bytes, char replace_char,
                              char* dst, int dst_bytes);
std::string CoerceToStructurallyValid(const char* src, int src_bytes,
                                      char replace_char);
// In place; a null pointer or an empty string is left alone.
void CoerceToStructurallyValid(std::string* s, char replace_char);
// src itself when it is valid; otherwise a view of a repaired copy kept in
// *scratch.
absl::string_view MaybeCoerceToStructurallyValid(absl::string_view src,
                                                 std::string* scratch,
                                                 char replace_char);

// Repair that writes U+FFFD for each maximal subpart of an ill-formed
// subsequence (Unicode Standard, Chapter 3).
std::string CoerceToStructurallyValidWithFFFD(absl::string_view src);
std::string* CoerceToStructurallyValidWithFFFD(std::string* s);

// Interchange validity: structurally valid, and every code point in U+0009,
// U+000A, U+000C, U+000D, U+0020-U+007E, U+00A0-U+D7FF, U+E000-U+FDCF,
// U+FDF0-U+FFFD or xx0000-xxFFFD of a supplementary plane.
bool IsInterchangeValid(absl::string_view src);
bool IsInterchangeValid(const char* src, int len);
bool IsInterchangeValid(const absl::Cord& src);
// Whether one code point is in the interchange set; negative values are not.
bool IsInterchangeValid(int codepoint);
int SpanInterchangeValid(absl::string_view src);
int SpanInterchangeValid(const char* src, int len);
int CoerceToInterchangeValid(const char* src, int src_bytes, char replace_char,
                             char* dst, int dst_bytes);
std::string CoerceToInterchangeValid(const char* src, int src_bytes,
                                     char replace_char);
std::string CoerceToInterchangeValid(absl::string_view src, char replace_char);
void CoerceToInterchangeValid(std::string* s, char replace_char);

// 7-bit interchange validity: every byte is 09, 0A, 0C, 0D or 20-7E.
bool IsInterchangeValid7BitAscii(const char* src, int len);
bool IsInterchangeValid7BitAscii(absl::string_view src);
int SpanInterchangeValid7BitAscii(const char* src, int len);
int SpanInterchangeValid7BitAscii(absl::string_view src);

// Whether the text begins with a valid encoded scalar value (surrogates are
// not); the bytes after it are not looked at.
bool IsUTF8ValidCodepoint(absl::string_view src);

// Whether every byte is valid Latin-1 (true for a length of 0 or less).
bool IsValidLatin1(const char* src, int len);

}  // namespace UniLib

#endif  // UTIL_UTF8_UTF8_VALIDITY_H_
