/*
 * Builds the text prefix of a log line, "IMMDD hh:mm:ss.uuuuuu tid file:line] ", by hand into a
 * caller's buffer. BoundedWriter appends characters and decimal numbers without allocating, and it
 * truncates silently when space runs out. CivilTime turns the timestamp into month, day and clock
 * fields: it uses the local zone only if that zone is already loaded, and otherwise computes UTC
 * fields from the Unix time. FormatLogPrefix writes into a span, while AppendLogPrefix sizes a
 * std::string for it, loads the zone first, and trims the string to what was written.
 */
#include "absl/log/internal/log_format.h"

#include <unistd.h>

#include <cstdint>

#include "absl/log/internal/globals.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

// Appends to a fixed buffer and drops what does not fit. No allocation, no
// locale, no stdio: usable in a signal handler.
class BoundedWriter final {
 public:
  // The span is held by reference and shrunk as characters are written, so after formatting, the
  // caller's span starts just past the text.
  explicit BoundedWriter(absl::Span<char>& buf) : buf_(buf) {}

  void Char(char c) {
    if (buf_.empty()) return;
    buf_[0] = c;
    buf_.remove_prefix(1);
    ++written_;
  }
  void Text(absl::string_view text) {
    for (char c : text) Char(c);
  }
  // `value` in decimal, at least `width` characters, padded on the left with
  // `pad`.
  void Number(int64_t value, int width, char pad) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps INT64_MIN from overflowing. The 24-byte buffer holds
    // all 20 digits plus a sign.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                   : static_cast<uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    // Padding counts the digits already produced, so Number(42, 6, '0') gives "000042", and a
    // width of 0 pads nothing.
    for (int i = n; i < width; ++i) Char(pad);
    while (n > 0) Char(digits[--n]);
  }

  size_t written() const { return written_; }

 private:
  absl::Span<char>& buf_;
  size_t written_ = 0;
};

struct Civil {
  int64_t month, day, hour, minute, second, microsecond;
};

// Month and day of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* month, int64_t* day) {
  // The count is shifted so that shifted month 0 is March and February ends each year, then split
  // into 400-year eras of 146097 days. For day 0 this gives era 4, day of era 135080, day of year
  // 306 and shifted month 10, hence January 1.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 +
                               day_of_era / 36524 - day_of_era / 146096) /
                              365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
}

Civil CivilTime(absl::Time timestamp) {
  Civil civil;
  if (const absl::TimeZone* zone = LoadedTimeZone(); zone != nullptr) {
    const absl::TimeZone::CivilInfo info = zone->At(timestamp);
    civil.month = info.cs.month();
    civil.day = info.cs.day();
    civil.hour = info.cs.hour();
    civil.minute = info.cs.minute();
    civil.second = info.cs.second();
    civil.microsecond = absl::ToInt64Microseconds(info.subsecond);
    return civil;
  }
  const int64_t micros = absl::ToUnixMicros(timestamp);
  int64_t seconds = micros / 1000000;
  civil.microsecond = micros % 1000000;
  // Division truncates toward zero, so negative remainders are folded back. For example, -1
  // microsecond becomes second -1 plus 999999 microseconds, and that second becomes day -1 at
  // 23:59:59.
  if (civil.microsecond < 0) {
    civil.microsecond += 1000000;
    --seconds;
  }
  int64_t days = seconds / 86400;
  int64_t second_of_day = seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  CivilFromDays(days, &civil.month, &civil.day);
  civil.hour = second_of_day / 3600;
  civil.minute = second_of_day / 60 % 60;
  civil.second = second_of_day % 60;
  return civil;
}

}  // namespace

size_t FormatLogPrefix(absl::LogSeverity severity, absl::Time timestamp,
                       Tid tid, absl::string_view basename, int line,
                       PrefixFormat format, absl::Span<char>& buf) {
  const Civil civil = CivilTime(timestamp);
  BoundedWriter out(buf);
  out.Char(absl::LogSeverityName(severity)[0]);
  out.Number(civil.month, 2, '0');
  out.Number(civil.day, 2, '0');
  out.Char(' ');
  out.Number(civil.hour, 2, '0');
  out.Char(':');
  out.Number(civil.minute, 2, '0');
  out.Char(':');
  out.Number(civil.second, 2, '0');
  out.Char('.');
  out.Number(civil.microsecond, 6, '0');
  out.Char(' ');
  out.Number(tid, 7, ' ');
  out.Char(' ');
  out.Text(basename);
  out.Char(':');
  out.Number(line, 0, ' ');
  out.Text("] ");
  if (format == PrefixFormat::kRaw) out.Text("RAW: ");
  return out.written();
}

void AppendLogPrefix(absl::LogSeverity severity, absl::Time timestamp, Tid tid,
                     absl::string_view basename, int line, std::string* out) {
  TimeZone();  // Loads the zone, so that the prefix is in local time.
  // 64 bytes hold everything but the base name.
  const size_t start = out->size();
  out->resize(start + 64 + basename.size());
  absl::Span<char> buf(&(*out)[start], out->size() - start);
  const size_t written = FormatLogPrefix(severity, timestamp, tid, basename,
                                         line, PrefixFormat::kNotRaw, buf);
  out->resize(start + written);
}

Tid CurrentThreadId() {
  // Not cached: a thread-local copy would go stale in the child of a fork().
  return gettid();
}

absl::string_view Basename(absl::string_view path) {
  const size_t slash = path.rfind('/');
  // A path without a '/' is returned whole.
  return slash == absl::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
