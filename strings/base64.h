// The two Base64 encodings that JSON bytes fields use, and the lengths they
// produce.

#ifndef STRINGS_BASE64_H_
#define STRINGS_BASE64_H_

#include <string>

#include "absl/strings/string_view.h"

namespace strings {

// Replaces `dest` with `src` in the RFC 4648 Base64 alphabet ("+" and "/"),
// without "=" padding.
void LegacyBase64EscapeWithoutPadding(absl::string_view src, std::string* dest);

// Replaces `dest` with `src` in the RFC 4648 base64url alphabet ("-" and "_"),
// padded with "=".
void WebSafeBase64EscapeWithPadding(absl::string_view src, std::string* dest);

// The length of the Base64 text of `input_len` bytes: 4 characters per 3 bytes,
// and for a final 1 or 2 bytes 2 or 3 characters, or 4 with padding. Capped at
// 2147483647; a negative length counts as 0.
int CalculateBase64EscapedLen(int input_len, bool do_padding);
int CalculateBase64EscapedLen(int input_len);         // With padding.
int CalculateWebSafeBase64EscapedLen(int input_len);  // Without padding.
int CalculateWebSafeBase64EscapeWithPaddingLen(int input_len);

}  // namespace strings

#endif  // STRINGS_BASE64_H_
