#ifndef RAVELIN_FLEETDESK_FLEETDESKTEXT_H_
#define RAVELIN_FLEETDESK_FLEETDESKTEXT_H_

#include "absl/strings/string_view.h"

namespace fleetdesk {

// `text` (UTF-8) without the blanks and tabs at either end: the space
// separators of Unicode (general category Zs: U+0020, U+00A0, U+1680,
// U+2000 to U+200A, U+202F, U+205F, U+3000) and U+0009. Line and paragraph
// breaks stay.
absl::string_view TrimBlanksAndTabs(absl::string_view text);

// Whether all of `text` is a UUID in its textual form: 32 hexadecimal digits
// of either case in groups of 8, 4, 4, 4 and 12 joined by hyphens.
bool IsUUIDString(absl::string_view text);

}  // namespace fleetdesk

#endif  // RAVELIN_FLEETDESK_FLEETDESKTEXT_H_
