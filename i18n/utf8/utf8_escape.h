// Text as a backslash-escaped string: newline, carriage return and tab as \n,
// \r and \t; the double quote, the apostrophe and the backslash preceded by a
// backslash; printable ASCII as it is; any other code point as \uXXXX, or
// \UXXXXXXXX above U+FFFF. Ill-formed input is logged at ERROR and escaped with
// each bad byte read as a space.

#ifndef I18N_UTF8_UTF8_ESCAPE_H_
#define I18N_UTF8_UTF8_ESCAPE_H_

#include <string>

#include "absl/strings/string_view.h"

namespace UniLib {

std::string UTF8EscapeString(absl::string_view src);
std::string UTF8EscapeString(const char* src, int src_len);
// Escapes into dst as far as whole escapes fit; reports the input bytes
// consumed and the output bytes written.
void UTF8EscapeString(const char* src, int src_len, char* dst, int dst_len,
                      int* consumed, int* written);

}  // namespace UniLib

#endif  // I18N_UTF8_UTF8_ESCAPE_H_
