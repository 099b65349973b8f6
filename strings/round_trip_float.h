// Shortest text that reads back as the same floating-point value, independent
// of the process locale.

#ifndef STRINGS_ROUND_TRIP_FLOAT_H_
#define STRINGS_ROUND_TRIP_FLOAT_H_

#include <cstddef>
#include <string>

namespace strings {

// Room that DoubleToBuffer and FloatToBuffer need, terminator included.
inline constexpr size_t kFastToBufferSize = 32;

// The "%.15g" form of `value` when it reads back exactly, else the "%.17g"
// form; "nan" for any NaN, "inf" and
// "-inf" for infinities. Reading the text with strtod gives `value` again.
std::string RoundTripDtoa(double value);

// The fewest decimal digits that identify `value` among floats ("0.1", "1e+08",
// "0.0001", "-0"), laid out in fixed notation from 1e-4 up to 1e8 and in
// scientific notation outside that range; an integer below 1e8 is written whole
// ("99999992"). "nan", "inf" and "-inf" for the special values. Reading the
// text with strtof gives `value` again.
std::string RoundTripFtoa(float value);

// RoundTripDtoa and RoundTripFtoa into `buffer`, which must hold
// kFastToBufferSize bytes. Returns `buffer`, which holds the NUL-terminated
// text.
char* DoubleToBuffer(double value, char* buffer);
char* FloatToBuffer(float value, char* buffer);

}  // namespace strings

#endif  // STRINGS_ROUND_TRIP_FLOAT_H_
