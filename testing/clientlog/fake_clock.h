#ifndef TESTING_CLIENTLOG_FAKE_CLOCK_H_
#define TESTING_CLIENTLOG_FAKE_CLOCK_H_

#include <cstdint>
#include <memory>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace vt_testing {

// A client-library clock that moves only when told to:
//
//   auto clock = std::make_shared<vt_testing::FakeClock>();
//   auto stream = TLYLogOutputStream::initWithURL(path, clock);
//   clock->Advance(absl::Milliseconds(1199999));
//
// Wall time and uptime advance together; each can also be set on its own. It
// starts at wall time 1,700,000,000,000 ms, uptime 1,000,000 ms and offset 0.
// Thread-safe.
class FakeClock final : public TLYClockProtocol {
 public:
  FakeClock() = default;

  absl::Time now() const override;
  int64_t timezoneOffsetSeconds() const override;
  int64_t currentTimeMilliseconds() const override;
  int64_t uptimeMilliseconds() const override;

  // Moves wall time and uptime forward by `delta` (whole milliseconds; a
  // negative delta moves them back).
  void Advance(absl::Duration delta);
  void SetCurrentTimeMilliseconds(int64_t milliseconds);
  void SetUptimeMilliseconds(int64_t milliseconds);
  void SetTimezoneOffsetSeconds(int64_t seconds);

 private:
  mutable absl::Mutex mu_;
  int64_t wall_ms_ ABSL_GUARDED_BY(mu_) = 1700000000000;
  int64_t uptime_ms_ ABSL_GUARDED_BY(mu_) = 1000000;
  int64_t offset_s_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace vt_testing

#endif  // TESTING_CLIENTLOG_FAKE_CLOCK_H_
