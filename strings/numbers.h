// Conversions between numbers and text: one include for all of them.

#ifndef STRINGS_NUMBERS_H_
#define STRINGS_NUMBERS_H_

#include "strings/base36.h"
#include "strings/digit_scanners.h"
#include "strings/fixed_hex.h"
#include "strings/http_time.h"
#include "strings/kmgt.h"
#include "strings/leading_value.h"
#include "strings/natural_order.h"
#include "strings/round_trip_float.h"

namespace strings {

inline const char* SimpleBtoa(bool value) { return value ? "true" : "false"; }

}  // namespace strings

#endif  // STRINGS_NUMBERS_H_
