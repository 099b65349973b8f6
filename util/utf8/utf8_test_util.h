// What the UTF-8 tests share: text of one code point and a readable form of
// the edits an offset map recorded.

#ifndef UTIL_UTF8_UTF8_TEST_UTIL_H_
#define UTIL_UTF8_UTF8_TEST_UTIL_H_

#include <unicode/edits.h>
#include <unicode/utypes.h>

#include <string>

#include "absl/strings/str_format.h"
#include "util/utf8/internal/offset_map.h"
#include "util/utf8/rune.h"

namespace utf8_testing {

// The UTF-8 bytes of code point `c`, as the rune library writes them.
inline std::string Utf8(int c) {
  char buf[UTFmax];
  const Rune r = c;
  return std::string(buf, runetochar(buf, &r));
}

// The edits recorded in a map, e.g. "U2 R1>0 U3" (unchanged 2, 1 byte
// deleted, unchanged 3).
inline std::string Records(const OffsetMap& map) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits::Iterator it = map.edits().getFineIterator();
  std::string out;
  while (it.next(status)) {
    if (!out.empty()) out += " ";
    out += it.hasChange()
               ? absl::StrFormat("R%d>%d", it.oldLength(), it.newLength())
               : absl::StrFormat("U%d", it.oldLength());
  }
  return out;
}

}  // namespace utf8_testing

#endif  // UTIL_UTF8_UTF8_TEST_UTIL_H_
