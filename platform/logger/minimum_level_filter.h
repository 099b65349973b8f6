#ifndef PLATFORM_LOGGER_MINIMUM_LEVEL_FILTER_H_
#define PLATFORM_LOGGER_MINIMUM_LEVEL_FILTER_H_

#include "platform/logger/logger.h"

namespace platform::logger {

// Lets a line through when its level is at least the minimum (compared as
// numbers, so unspecified lines pass only a minimum of unspecified).
class MinimumLevelFilter final : public Filter {
 public:
  explicit MinimumLevelFilter(Level minimum_level)
      : minimum_level_(minimum_level) {}

  Level minimumLevel() const { return minimum_level_; }
  bool allowsEntry(const Entry& entry) const override;

 private:
  const Level minimum_level_;
};

}  // namespace platform::logger

#endif  // PLATFORM_LOGGER_MINIMUM_LEVEL_FILTER_H_
