#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNDATE_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNDATE_H_

#include <cstdint>

#include "absl/time/time.h"
#include "iPhone/Shared/Subscriptions/proto/date.pb.h"
#include "platform/foundation/calendar.h"

using VTPDate = vantor::type::Date;

// The calendar operations on VTPDate (category SUBSZarnDate).

// today: the day of `now` in `calendar` (the user's calendar and time zone).
VTPDate VTPDateToday(absl::Time now, const platform::Calendar& calendar);

// daysBetweenDate: the number of calendar days from `date` to `other`, made
// positive, plus one: the same day gives 1, yesterday and tomorrow 2.
int64_t VTPDateDaysBetweenDate(const VTPDate& date, const VTPDate& other);

// Whether two dates name the same year, month and day.
bool VTPDateEqual(const VTPDate& a, const VTPDate& b);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNDATE_H_
