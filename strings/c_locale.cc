/*
 * Creates the C locale once and hands it to the locale-taking libc parsers, so they read the same
 * text the same way whatever the process locale is.
 */
#include "strings/c_locale.h"

#include <stdlib.h>

#include "strings/fatal_check.h"

namespace strings {

locale_t CLocale() {
  // A function-local static runs its initializer once, even when first calls race; the locale is
  // never freed, so the handle stays valid until exit.
  static const locale_t c_locale = [] {
    locale_t created =
        newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    STRINGS_FATAL_CHECK(created != static_cast<locale_t>(nullptr),
                        "Cannot create the C locale.");
    return created;
  }();
  return c_locale;
}

double StrToDoubleC(const char* text, char** end) {
  return strtod_l(text, end, CLocale());
}

long StrToLongC(const char* text, char** end, int base) {
  return strtol_l(text, end, base, CLocale());
}

long long StrToLongLongC(const char* text, char** end, int base) {
  return strtoll_l(text, end, base, CLocale());
}

unsigned long long StrToULongLongC(const char* text, char** end, int base) {
  return strtoull_l(text, end, base, CLocale());
}

}  // namespace strings
