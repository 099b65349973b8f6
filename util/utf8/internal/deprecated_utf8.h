// The process flag of the legacy lowercase functions (i18n/utf8/letter_case.h):
// whether they also normalize half-width katakana to full width. Set with
// --ja_normalize / --noja_normalize; read on every call.

#ifndef UTIL_UTF8_INTERNAL_DEPRECATED_UTF8_H_
#define UTIL_UTF8_INTERNAL_DEPRECATED_UTF8_H_

#include "base/commandlineflags.h"

DECLARE_LEGACY_FLAG_bool(ja_normalize);

#endif  // UTIL_UTF8_INTERNAL_DEPRECATED_UTF8_H_
