#ifndef PRIVACY_NET_TUNDRA_UTILS_UTF8_H_
#define PRIVACY_NET_TUNDRA_UTILS_UTF8_H_

#include "absl/strings/string_view.h"

namespace privacy::tundra::utils {

// Whether `text` is well-formed UTF-8 (no stray continuation bytes, overlong
// forms, surrogates or code points above U+10FFFF): what JSON bodies and the
// platform's text objects can be made from.
bool IsValidUtf8(absl::string_view text);

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_UTF8_H_
