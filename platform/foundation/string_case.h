#ifndef PLATFORM_FOUNDATION_STRING_CASE_H_
#define PLATFORM_FOUNDATION_STRING_CASE_H_

#include <string>

#include "absl/strings/string_view.h"

namespace platform {

// `text` (UTF-8) in lower case by Unicode's full case mapping with no
// language's rules, as the platform's lower-case string ("ÄB" gives "äb",
// "İ" gives "i̇"). Bytes that are not UTF-8 come back unchanged.
std::string LowercaseString(absl::string_view text);

// Whether `a` and `b` (UTF-8) are the same text when letter case is ignored,
// by Unicode's full case folding ("STRASSE" matches "straße"), as the
// platform's case-insensitive comparison answers "same".
bool CaseInsensitiveEquals(absl::string_view a, absl::string_view b);

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_STRING_CASE_H_
