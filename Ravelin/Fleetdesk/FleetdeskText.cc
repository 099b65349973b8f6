/*
 * Trims Unicode space separators and tabs from both ends of UTF-8 text, and checks whether text is
 * exactly a hyphenated 36-character UUID. Trimming repeatedly strips whichever listed blank the
 * text starts or ends with. Both functions take and return string_view, so a trimmed result points
 * into the caller's buffer and lives only as long as it.
 */
#include "Ravelin/Fleetdesk/FleetdeskText.h"

#include <array>

#include "absl/strings/ascii.h"

namespace fleetdesk {
namespace {

// The UTF-8 forms of the characters trimmed.
constexpr std::array<absl::string_view, 18> kBlanks = {
    "\t",           " ",
    "\xC2\xA0",     "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Strips at most one blank from the front and reports whether it did. substr clamps its length, so
// a text shorter than a blank simply compares unequal.
bool ConsumeBlankPrefix(absl::string_view& text) {
  for (absl::string_view blank : kBlanks) {
    if (text.substr(0, blank.size()) == blank) {
      text.remove_prefix(blank.size());
      return true;
    }
  }
  return false;
}

// The size check keeps text.size() - blank.size() from wrapping around to a huge start position
// for substr.
bool ConsumeBlankSuffix(absl::string_view& text) {
  for (absl::string_view blank : kBlanks) {
    if (text.size() >= blank.size() &&
        text.substr(text.size() - blank.size()) == blank) {
      text.remove_suffix(blank.size());
      return true;
    }
  }
  return false;
}

}  // namespace

// The prefix loop runs first. A text of only blanks, such as " \t", is emptied there, so the
// suffix loop finds nothing and "" comes back.
absl::string_view TrimBlanksAndTabs(absl::string_view text) {
  while (ConsumeBlankPrefix(text)) {
  }
  while (ConsumeBlankSuffix(text)) {
  }
  return text;
}

// Hyphens must sit exactly at 8, 13, 18 and 23, with hex digits everywhere else. For example, 8
// digits fill 0..7, a hyphen sits at 8, and digits follow at 9..12.
bool IsUUIDString(absl::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !absl::ascii_isxdigit(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace fleetdesk
