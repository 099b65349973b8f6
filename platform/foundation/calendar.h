#ifndef PLATFORM_FOUNDATION_CALENDAR_H_
#define PLATFORM_FOUNDATION_CALENDAR_H_

#include <cstdint>

#include "absl/time/time.h"

namespace platform {

// A calendar day as its year, month (1-12) and day of the month (1-31).
struct DateComponents {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const DateComponents&,
                         const DateComponents&) = default;
};

// The Gregorian calendar in one time zone. Day arithmetic works on calendar
// days, never on spans of 86400 s, so a day with a daylight-saving change
// still counts as one.
class Calendar {
 public:
  // The user's calendar: Gregorian, in the local time zone (TZ, else the
  // system's zone).
  static Calendar currentCalendar();
  explicit Calendar(absl::TimeZone timeZone) : zone_(timeZone) {}

  absl::TimeZone timeZone() const { return zone_; }

  // The calendar day that `date` falls on in this calendar's time zone.
  DateComponents componentsFromDate(absl::Time date) const;
  // The first moment of the day `components` names (out-of-range months and
  // days carry over, 2024-13-01 being 2025-01-01). Where a zone skips
  // midnight, the first moment that exists that day.
  absl::Time startOfDay(const DateComponents& components) const;
  // The number of calendar days from `from` to `to`: negative when `to` is
  // earlier, 0 for the same day. Components normalise as in startOfDay.
  static int64_t daysFromComponents(const DateComponents& from,
                                    const DateComponents& to);

 private:
  absl::TimeZone zone_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_CALENDAR_H_
