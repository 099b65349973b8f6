/*
 * Writes an HTTP date into a caller's buffer by copying fixed pieces: names from tables, two-digit
 * numbers from a precomputed table, and punctuation by hand. gmtime_r supplies the UTC fields. A
 * time it cannot break down, or a year outside four digits, takes the "Invalid:" form instead.
 */
#include "strings/http_time.h"

#include <cstring>

#include "absl/strings/numbers.h"
#include "compat/absl_adapters/numbers.h"

namespace strings {
namespace {

constexpr char kDayNames[7][4] = {"Sun", "Mon", "Tue", "Wed",
                                  "Thu", "Fri", "Sat"};
constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "00" to "99", two characters per value.
constexpr struct TwoDigits {
  // Entry i occupies positions 2i and 2i+1, so 7 is "07" at offset 14.
  char text[200];
  constexpr TwoDigits() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kTwoDigits;

char* WriteName(const char (*names)[4], int count, int index, char* out) {
  // An index outside the table writes "Xxx" instead of reading past it.
  const char* name = index >= 0 && index < count ? names[index] : "Xxx";
  std::memcpy(out, name, 3);
  return out + 3;
}

// Writes `value`, 0 to 99, as two digits.
char* WritePair(int value, char* out) {
  if (value < 0 || value > 99)
    value = 0;  // gmtime_r fields are in range; this keeps the table read in
                // bounds.
  std::memcpy(out, kTwoDigits.text + 2 * value, 2);
  return out + 2;
}

}  // namespace

char* FastTimeToBuffer(time_t t, char* buffer) {
  // 0 is taken as now, so the epoch itself can never be written.
  if (t == 0) t = time(nullptr);
  struct tm parts;
  // A failed breakdown yields -1, which the range test below sends to the invalid form.
  const int year = gmtime_r(&t, &parts) != nullptr ? parts.tm_year + 1900 : -1;
  if (year < 0 || year > 9999) {
    std::memcpy(buffer, "Invalid:", 8);
    char* end =
        absl_adapters::WriteInt64Decimal(static_cast<int64_t>(t), buffer + 8);
    *end = '\0';
    return buffer;
  }
  char* out = WriteName(kDayNames, 7, parts.tm_wday, buffer);
  *out++ = ',';
  *out++ = ' ';
  out = WritePair(parts.tm_mday, out);
  *out++ = ' ';
  out = WriteName(kMonthNames, 12, parts.tm_mon, out);
  *out++ = ' ';
  // The year goes out as two pairs, so 1970 becomes 19 and then 70. This is why it must be below
  // 10000.
  out = WritePair(year / 100, out);
  out = WritePair(year % 100, out);
  *out++ = ' ';
  out = WritePair(parts.tm_hour, out);
  *out++ = ':';
  out = WritePair(parts.tm_min, out);
  *out++ = ':';
  out = WritePair(parts.tm_sec, out);
  // The normal form is 29 characters, so with this terminator it fills the 30-byte buffer exactly.
  std::memcpy(out, " GMT", 5);  // With the terminator.
  return buffer;
}

}  // namespace strings
