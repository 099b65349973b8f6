/*
 * Converts between VTPDate records and platform calendar components. Today's date is read from a
 * calendar at a given instant, spans are measured through the calendar's component difference, and
 * equality compares the three date fields.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnDate.h"

#include <cstdlib>

namespace {

platform::DateComponents Components(const VTPDate& date) {
  return platform::DateComponents{date.year(), date.month(), date.day()};
}

}  // namespace

VTPDate VTPDateToday(absl::Time now, const platform::Calendar& calendar) {
  const platform::DateComponents today = calendar.componentsFromDate(now);
  VTPDate date;
  date.set_year(static_cast<int32_t>(today.year));
  date.set_month(today.month);
  date.set_day(today.day);
  return date;
}

// Counts both ends of the span. The difference from daysFromComponents is made absolute and one is
// added, so 3 March and 1 March give |−2| + 1 = 3 whichever argument comes first.
int64_t VTPDateDaysBetweenDate(const VTPDate& date, const VTPDate& other) {
  return std::llabs(platform::Calendar::daysFromComponents(Components(date),
                                                           Components(other))) +
         1;
}

bool VTPDateEqual(const VTPDate& a, const VTPDate& b) {
  return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
}
