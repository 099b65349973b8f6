#ifndef PLATFORM_LOGGER_STANDARD_FORMATTER_H_
#define PLATFORM_LOGGER_STANDARD_FORMATTER_H_

#include <string>

#include "absl/time/time.h"
#include "platform/logger/logger.h"

namespace platform::logger {

// "2024-05-01 12:00:00.123456 +0200 [INFO] -[RVClient refresh]: text": the
// date and time (local unless another zone is given) with microseconds and the
// zone offset, the level's name, the function (left out with its ": " when
// there is none) and the text.
class StandardFormatter final : public Formatter {
 public:
  explicit StandardFormatter(absl::TimeZone zone = absl::LocalTimeZone())
      : zone_(zone) {}

  std::string format(const Entry& entry) const override;

 private:
  const absl::TimeZone zone_;
};

}  // namespace platform::logger

#endif  // PLATFORM_LOGGER_STANDARD_FORMATTER_H_
