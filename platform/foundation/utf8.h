#ifndef PLATFORM_FOUNDATION_UTF8_H_
#define PLATFORM_FOUNDATION_UTF8_H_

#include <optional>
#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// A platform string made from NUL-terminated UTF-8 text: nothing when `text` is
// null or not well-formed UTF-8 (stray continuation bytes, overlong forms,
// surrogates or code points above U+10FFFF), as the platform's string
// constructor answers nil.
std::optional<std::string> StringWithUTF8String(const char* text);

// Whether `bytes` are well-formed UTF-8 in the same sense (a NUL byte is a
// character like any other here).
bool IsWellFormedUTF8(absl::string_view bytes);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_UTF8_H_
