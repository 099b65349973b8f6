/*
 * Maps absolute times to civil days and back with Abseil civil time in the calendar's zone. Day
 * differences subtract CivilDay values, so they ignore the zone and the length of any hour.
 */
#include "platform/foundation/calendar.h"

#include "absl/time/civil_time.h"

namespace platform {
namespace {

absl::CivilDay ToCivilDay(const DateComponents& components) {
  // The CivilDay constructor normalises out-of-range fields, so month 13 of one year becomes
  // January of the next.
  return absl::CivilDay(components.year, components.month, components.day);
}

}  // namespace

Calendar Calendar::currentCalendar() { return Calendar(absl::LocalTimeZone()); }

DateComponents Calendar::componentsFromDate(absl::Time date) const {
  const absl::CivilDay day = absl::ToCivilDay(date, zone_);
  return DateComponents{day.year(), day.month(), day.day()};
}

absl::Time Calendar::startOfDay(const DateComponents& components) const {
  // For a skipped midnight, `trans` is the moment the day's clock starts.
  const absl::TimeZone::TimeInfo info =
      zone_.At(absl::CivilSecond(ToCivilDay(components)));
  // For a unique or repeated midnight, `pre` uses the offset in force before any change, which for
  // a repeated midnight is the earlier of the two instants.
  return info.kind == absl::TimeZone::TimeInfo::SKIPPED ? info.trans : info.pre;
}

int64_t Calendar::daysFromComponents(const DateComponents& from,
                                     const DateComponents& to) {
  // CivilDay subtraction counts day boundaries, for example 1 between the last day of a year and
  // the first of the next.
  return ToCivilDay(to) - ToCivilDay(from);
}

}  // namespace platform
