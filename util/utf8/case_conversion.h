// Case conversion (lowercase, uppercase, titlecase, case folding) and
// conversion between full-width and half-width forms of UTF-8 text, each driven
// by a state table of util/utf8/internal.
//
// Every conversion first checks that its input is structurally valid.
// Ill-formed input is logged at ERROR level
// ("Invalid UTF-8: " and the input in hexadecimal escapes) and converted as if
// each bad byte were a space; the repaired copy has the input's length, so
// counts still refer to the caller's input.
//
// Buffer forms write into the caller's dst and report the input bytes consumed
// and the output bytes written. They stop at a character boundary when the
// output is too small, and do nothing (zero counts) when dst is smaller than
// the input. String forms grow their buffer until the whole text fits.

#ifndef UTIL_UTF8_CASE_CONVERSION_H_
#define UTIL_UTF8_CASE_CONVERSION_H_

#include <string>

#include "absl/strings/string_view.h"
#include "util/utf8/internal/offset_map.h"
#include "util/utf8/internal/utf8statetable.h"

namespace UniLib {

// Simple lowercase mapping. The map, when given, receives the length changes.
void ToLower(const char* src, int len, char* dst, int dst_len, int* consumed,
             int* written, OffsetMap* map = nullptr);
std::string ToLower(const char* src, int len);
std::string ToLower(absl::string_view src);

// Lowercase that also turns full-width digits and Latin letters into lowercase
// ASCII and, with ja_normalize, half-width katakana into full-width katakana
// with following sound marks merged.
void ToLowerHack(const char* src, int len, bool ja_normalize, char* dst,
                 int dst_len, int* consumed, int* written, OffsetMap* map);
std::string ToLowerHack(const char* src, int len, bool ja_normalize,
                        OffsetMap* map);

// Simple uppercase mapping.
void ToUpper(const char* src, int len, char* dst, int dst_len, int* consumed,
             int* written);
std::string ToUpper(const char* src, int len);
std::string ToUpper(absl::string_view src);

// Simple titlecase mapping, applied to every character.
std::string ToTitle(const char* src, int len);

// Full case folding, for caseless matching.
void ToFolded(const char* src, int len, char* dst, int dst_len, int* consumed,
              int* written);
std::string ToFolded(const char* src, int len);
std::string ToFolded(absl::string_view src);

// Wide compatibility forms to ordinary width. Unless is_plain_text, the results
// ", &, ', < and > are written as the HTML entities &quot; &amp; &apos; &lt;
// &gt;.
void FullwidthToHalfwidth(const char* src, int len, char* dst, int dst_len,
                          bool is_plain_text, int* consumed, int* written);
std::string FullwidthToHalfwidth(const char* src, int len, bool is_plain_text);

// Only the full-width digits and Latin letters to ASCII, case kept.
void FullwidthAlphanumToHalfwidth(const char* src, int len, char* dst,
                                  int dst_len, int* consumed, int* written);
std::string FullwidthAlphanumToHalfwidth(const char* src, int len);

// Full-width katakana and Japanese punctuation to half width; voiced kana
// become base plus half-width mark.
void FullwidthKatakanaToHalfwidth(const char* src, int len, char* dst,
                                  int dst_len, int* consumed, int* written);
std::string FullwidthKatakanaToHalfwidth(const char* src, int len);

}  // namespace UniLib

// The workers behind the conversions. They expect structurally valid input and
// return the exit code of their last engine pass (kExitDstSpaceFull when the
// output was too small).

// Lowercase with utf8cvtlower_obj when full_lowercase, else
// utf8cvtlowerorigja_obj when ja_normalize, else utf8cvtlowerorig_obj; ASCII
// runs take a fast path between engine passes.
int UTF8ToLowerReplace(absl::string_view src, char* dst, int dst_len,
                       int* consumed, int* written, int* changed,
                       bool full_lowercase, bool ja_normalize, OffsetMap* map);
int UTF8ToFoldedReplace(absl::string_view src, char* dst, int dst_len,
                        int* consumed, int* written, int* changed);
int UTF8ToUpperReplace(absl::string_view src, char* dst, int dst_len,
                       int* consumed, int* written, int* changed);
int UTF8ToTitleReplace(absl::string_view src, char* dst, int dst_len,
                       int* consumed, int* written, int* changed);

// Lowercases ASCII up to the first non-ASCII byte, 4 bytes at a time. Returns
// kExitDstSpaceFull when dst_len is below len, else kExitOK when fewer than 4
// bytes remain unhandled and kExitDoAgain otherwise.
int UTF8AsciiToLowerInternal(const unsigned char* src, int len,
                             unsigned char* dst, int dst_len, int* consumed,
                             int* written, int* changed);

// Copies the prefix that `scan` passes, then converts the rest with `convert`.
// Does nothing when dst_len is below len. src and dst may be the same buffer.
void ApplyWideCompatibility(const char* src, int len, char* dst, int dst_len,
                            bool is_plain_text, int* consumed, int* written,
                            const UTF8StateMachineObj* scan,
                            const UTF8StateMachineObj* convert);

#endif  // UTIL_UTF8_CASE_CONVERSION_H_
