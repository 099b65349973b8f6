/*
 * Checks that Calendar takes the day in its own zone, and that the starts of the day of the spring
 * change and the day after are 23 hours apart. Day distances are checked across leap years, year
 * ends and month carry-over. NewUUIDString must give the upper-case 8-4-4-4-12 form with version
 * digit 4 and a new value on each call.
 */
#include "platform/foundation/calendar.h"

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "platform/foundation/uuid.h"

namespace platform {
namespace {

TEST(CalendarTest, DaysAreTakenInTheCalendarsTimeZone) {
  absl::TimeZone new_york;
  // Hosts without time-zone data skip the test instead of failing it.
  if (!absl::LoadTimeZone("America/New_York", &new_york)) {
    GTEST_SKIP() << "no time-zone data";
  }
  // 03:30 UTC on 2 March is still 1 March in New York.
  const absl::Time moment = absl::FromCivil(
      absl::CivilSecond(2024, 3, 2, 3, 30, 0), absl::UTCTimeZone());
  EXPECT_EQ(Calendar(new_york).componentsFromDate(moment),
            (DateComponents{2024, 3, 1}));
  EXPECT_EQ(Calendar(absl::UTCTimeZone()).componentsFromDate(moment),
            (DateComponents{2024, 3, 2}));
  // The day of the spring change has 23 hours and still counts as one day.
  const Calendar calendar(new_york);
  const absl::Time start = calendar.startOfDay({2024, 3, 10});
  // 23 hours rather than 24, because one clock hour is skipped that day while it still counts as
  // one calendar day.
  EXPECT_EQ(calendar.startOfDay({2024, 3, 11}) - start, absl::Hours(23));
}

TEST(CalendarTest, DayDistancesCountCalendarDays) {
  struct Case {
    DateComponents from, to;
    int64_t days;
  } cases[] = {
      {{2024, 5, 1}, {2024, 5, 1}, 0},
      {{2024, 5, 1}, {2024, 5, 2}, 1},
      {{2024, 5, 2}, {2024, 5, 1}, -1},
      {{2024, 2, 28}, {2024, 3, 1}, 2},  // leap year
      {{2023, 2, 28}, {2023, 3, 1}, 1},
      {{2023, 12, 31}, {2024, 1, 1}, 1},
      {{2024, 1, 1}, {2024, 13, 1}, 366},  // months carry over
  };
  // Only the starting day is streamed on failure; the case's other fields are seen in the
  // expectation itself.
  for (const Case& c : cases) {
    EXPECT_EQ(Calendar::daysFromComponents(c.from, c.to), c.days)
        << c.from.year << "-" << c.from.month << "-" << c.from.day;
  }
}

TEST(UUIDTest, TextFormIsUpperCaseAndEveryCallIsNew) {
  const std::string uuid = NewUUIDString();
  ASSERT_EQ(uuid.size(), 36u);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // The hyphens fall at the boundaries of the 8-4-4-4-12 hexadecimal groups.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(uuid[i], '-');
    } else {
      EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') ||
                  (uuid[i] >= 'A' && uuid[i] <= 'F'))
          << uuid;
    }
  }
  EXPECT_EQ(uuid[14], '4');  // random (version 4)
  // Only two calls are compared.
  EXPECT_NE(NewUUIDString(), uuid);
}

}  // namespace
}  // namespace platform
