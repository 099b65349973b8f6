#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYCLOCKPROTOCOL_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYCLOCKPROTOCOL_H_

#include <cstdint>
#include <memory>

#include "absl/time/time.h"

// The clock of both client libraries: log events, the writer, the uploader,
// counters, the flag store and its lock read time only through it, so that
// tests can move time by hand. Implementations are thread-safe.
class TLYClockProtocol {
 public:
  virtual ~TLYClockProtocol() = default;

  // The current date.
  virtual absl::Time now() const = 0;
  // The system time zone's current offset from GMT.
  virtual int64_t timezoneOffsetSeconds() const = 0;
  // Wall-clock milliseconds since 1970-01-01 UTC.
  virtual int64_t currentTimeMilliseconds() const = 0;
  // Milliseconds of monotonic time since boot.
  virtual int64_t uptimeMilliseconds() const = 0;
};

using TLYClockRef = std::shared_ptr<const TLYClockProtocol>;

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYCLOCKPROTOCOL_H_
