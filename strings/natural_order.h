// Natural string order: runs of digits compare as numbers, so "a2" sorts before
// "a10".

#ifndef STRINGS_NATURAL_ORDER_H_
#define STRINGS_NATURAL_ORDER_H_

#include "absl/strings/string_view.h"

namespace strings {

// Compares `a` and `b` in natural order: -1, 0 or 1. Where both have a digit,
// the two digit runs compare as numbers (leading zeros skipped); equal numbers
// continue after the runs, except that with `strict` set, runs with different
// numbers of leading zeros differ and the one with more sorts first ("a01"
// before "a1"). Other bytes compare as signed chars, so bytes from 0x80 up sort
// before ASCII. A text that ends first is the smaller.
int AutoDigitStrCmp(absl::string_view a, absl::string_view b, bool strict);

// AutoDigitStrCmp for NUL-terminated texts.
int AutoDigitStrCmpZ(const char* a, const char* b, bool strict);

}  // namespace strings

#endif  // STRINGS_NATURAL_ORDER_H_
