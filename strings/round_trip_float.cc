#include "strings/round_trip_float.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace strings {
namespace {

// Above this magnitude (ten units in the last place below the largest double)
// the 15-digit form is not tried.
constexpr double kMaxFifteenDigitMagnitude = 0x1.ffffffffffff5p+1023;

// Copies `text` into `buffer` (kFastToBufferSize bytes) with a terminator.
char* CopyToBuffer(const char* text, size_t size, char* buffer) {
  std::memcpy(buffer, text, size);
  buffer[size] = '\0';
  return buffer;
}

// Writes the "%.*g" form of `value`, locale-independent; returns the end.
char* WriteGeneral(double value, int precision, char* first, char* last) {
  return std::to_chars(first, last, value, std::chars_format::general,
                       precision)
      .ptr;
}

// A positive decimal number d0.d1d2...dn × 10^exponent, with d0 != '0' and no
// trailing zero digits.
struct Decimal {
  // The exact expansion of a float's rounding interval ends needs at most 115
  // significant digits (a 27-bit integer times 5^151); the parsing below relies
  // on that bound.
  static constexpr int kMaxDigits = 130;
  char digits[kMaxDigits + 1];
  int count = 0;
  int exponent = 0;

  void StripTrailingZeros() {
    while (count > 1 && digits[count - 1] == '0') --count;
  }
};

// Parses the "d.ddde+XX" form of std::to_chars into a Decimal.
Decimal ParseScientific(const char* text, const char* end) {
  Decimal decimal;
  const char* p = text;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') decimal.digits[decimal.count++] = *p;
  }
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, decimal.exponent);
  decimal.StripTrailingZeros();
  return decimal;
}

// The exact decimal value of `value`, a positive double with at most 27
// significant bits (a float, or an end of its rounding interval), so that its
// expansion fits in Decimal::kMaxDigits digits.
Decimal ExactDecimal(double value) {
  // Asking for no more digits than the expansion can have keeps the conversion
  // cheap. With value = K * 2^f, K < 2^27: for f < 0 the digits are those of K
  // * 5^-f, at most 9.2 + 0.7 * -f of them, and f >= exponent - 27; for f >= 0
  // the value is an integer of at most 0.31 * exponent + 1 digits.
  int exponent = 0;
  std::frexp(value, &exponent);
  int digits =
      exponent < 27 ? 11 + (27 - exponent) * 7 / 10 : 2 + exponent * 31 / 100;
  if (digits > Decimal::kMaxDigits) digits = Decimal::kMaxDigits;
  char text[Decimal::kMaxDigits + 16];
  const char* end = std::to_chars(text, text + sizeof(text), value,
                                  std::chars_format::scientific, digits - 1)
                        .ptr;
  return ParseScientific(text, end);
}

// `exact` rounded to `precision` significant digits, exact ties to an even last
// digit.
Decimal RoundToDigits(const Decimal& exact, int precision) {
  if (exact.count <= precision) return exact;
  Decimal rounded = exact;
  rounded.count = precision;
  const char next = exact.digits[precision];
  bool up = next > '5';
  if (next == '5') {
    const bool more_follow =
        exact.count >
        precision + 1;  // Trailing zeros are stripped: what follows is nonzero.
    up = more_follow || ((exact.digits[precision - 1] - '0') % 2 == 1);
  }
  if (up) {
    int i = precision - 1;
    while (i >= 0 && rounded.digits[i] == '9') rounded.digits[i--] = '0';
    if (i >= 0) {
      ++rounded.digits[i];
    } else {
      rounded.digits[0] = '1';
      rounded.count = 1;
      ++rounded.exponent;
    }
  }
  rounded.StripTrailingZeros();
  return rounded;
}

// Compares two positive decimals: negative, zero or positive.
int Compare(const Decimal& a, const Decimal& b) {
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  const int common = a.count < b.count ? a.count : b.count;
  const int order =
      std::memcmp(a.digits, b.digits, static_cast<size_t>(common));
  if (order != 0) return order;
  return a.count == b.count ? 0 : (a.count < b.count ? -1 : 1);
}

// The fewest digits that name a number strictly between `lo` and `hi`, nearest
// to `value` among those, by rounding the exact expansion of `value` to ever
// more digits and comparing exactly.
Decimal ShortestDigitsExact(float value, double lo, double hi) {
  const Decimal exact = ExactDecimal(value);
  const Decimal low = ExactDecimal(lo);
  const Decimal high = ExactDecimal(hi);
  for (int precision = 1; precision < exact.count; ++precision) {
    // The nearest p-digit number is inside whenever any p-digit number is, the
    // interval being centred on value.
    Decimal candidate = RoundToDigits(exact, precision);
    if (Compare(candidate, low) > 0 && Compare(candidate, high) < 0)
      return candidate;
  }
  return exact;
}

// The fewest digits that name a number strictly inside the rounding interval of
// `value`, a positive finite float, the last one nearest the middle (exact ties
// to even). The interval reaches half the gap to the next float towards zero on
// both sides, so at a power of two it is narrower above than the float's own
// rounding allows.
Decimal ShortestDigits(float value) {
  const double x = value;
  const double below = std::nextafter(value, 0.0f);
  const double lo = (x + below) / 2;  // Exact: both are floats one step apart.
  const double hi = 2 * x - lo;       // Exact: x plus the same half step.
  // std::to_chars finds the fewest digits in the float's own rounding interval,
  // ends included when the significand is even, nearest to the value with exact
  // ties to even. Away from powers of two that interval has the same ends as
  // ours, so its answer is ours unless it lies on an end; the exact search
  // settles the rest.
  int exponent = 0;
  if (std::frexp(value, &exponent) != 0.5f) {
    char text[32];
    const char* end = std::to_chars(text, text + sizeof(text), value,
                                    std::chars_format::scientific)
                          .ptr;
    double read = 0;
    std::from_chars(text, end, read);
    if (read != lo && read != hi) return ParseScientific(text, end);
  }
  return ShortestDigitsExact(value, lo, hi);
}

// Writes a positive finite float: scientific below 1e-4 and from 1e8 up, fixed
// in between. The bounds are compared in float precision, so that float(1e-4),
// slightly below 1e-4 as a double, prints as "0.0001".
char* WriteFloat(float magnitude, char* out) {
  if (magnitude >= 1 && magnitude < 1e8f &&
      magnitude == std::floor(magnitude)) {
    // Fixed notation writes every digit of the integer part anyway, and an
    // integer float is the one integer in its interval: the integer itself is
    // the text ("99999992", where the fewest significant digits would give
    // "99999990").
    return std::to_chars(out, out + 9, static_cast<uint32_t>(magnitude)).ptr;
  }
  const Decimal d = ShortestDigits(magnitude);
  if (magnitude < 1e-4f || magnitude >= 1e8f) {
    *out++ = d.digits[0];
    if (d.count > 1) {
      *out++ = '.';
      std::memcpy(out, d.digits + 1, static_cast<size_t>(d.count - 1));
      out += d.count - 1;
    }
    *out++ = 'e';
    *out++ = d.exponent < 0 ? '-' : '+';
    const int e = d.exponent < 0 ? -d.exponent : d.exponent;
    if (e < 10) *out++ = '0';
    return std::to_chars(out, out + 4, e).ptr;
  }
  if (d.exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > d.exponent; --i) *out++ = '0';
    std::memcpy(out, d.digits, static_cast<size_t>(d.count));
    return out + d.count;
  }
  const int integer_digits = d.exponent + 1;
  for (int i = 0; i < integer_digits; ++i)
    *out++ = i < d.count ? d.digits[i] : '0';
  if (d.count > integer_digits) {
    *out++ = '.';
    std::memcpy(out, d.digits + integer_digits,
                static_cast<size_t>(d.count - integer_digits));
    out += d.count - integer_digits;
  }
  return out;
}

}  // namespace

char* DoubleToBuffer(double value, char* buffer) {
  if (std::isnan(value)) return CopyToBuffer("nan", 3, buffer);
  char* const last = buffer + kFastToBufferSize - 1;
  if (std::fabs(value) <= kMaxFifteenDigitMagnitude) {
    char* end = WriteGeneral(value, 15, buffer, last);
    double parsed = 0;
    const std::from_chars_result read = std::from_chars(buffer, end, parsed);
    if (read.ec == std::errc() && parsed == value) {
      *end = '\0';
      return buffer;
    }
  }
  *WriteGeneral(value, 17, buffer, last) = '\0';
  return buffer;
}

char* FloatToBuffer(float value, char* buffer) {
  if (std::isnan(value)) return CopyToBuffer("nan", 3, buffer);
  char* out = buffer;
  if (std::signbit(value)) *out++ = '-';
  const float magnitude = std::fabs(value);
  if (magnitude == 0) {
    *out++ = '0';
  } else if (magnitude > std::numeric_limits<float>::max()) {
    std::memcpy(out, "inf", 3);
    out += 3;
  } else {
    out = WriteFloat(magnitude, out);
  }
  *out = '\0';
  return buffer;
}

std::string RoundTripDtoa(double value) {
  char buffer[kFastToBufferSize];
  return DoubleToBuffer(value, buffer);
}

std::string RoundTripFtoa(float value) {
  char buffer[kFastToBufferSize];
  return FloatToBuffer(value, buffer);
}

}  // namespace strings
