// Number parsing that ignores the process locale.
//
// The libc parsers follow LC_NUMERIC and LC_CTYPE: under a locale with a
// decimal comma, strtod stops at "0.1"'s dot. Text produced and read by the
// strings library is always in the C conventions, so it goes through these.

#ifndef STRINGS_C_LOCALE_H_
#define STRINGS_C_LOCALE_H_

#include <locale.h>

namespace strings {

// The "C" locale, created once and kept for the life of the process. Never
// null: a failure to create it is fatal.
locale_t CLocale();

// strtod, strtol, strtoll and strtoull in the C locale, with the libc contracts
// (errno, end pointer, saturation).
double StrToDoubleC(const char* text, char** end);
long StrToLongC(const char* text, char** end, int base);
long long StrToLongLongC(const char* text, char** end, int base);
unsigned long long StrToULongLongC(const char* text, char** end, int base);

}  // namespace strings

#endif  // STRINGS_C_LOCALE_H_
