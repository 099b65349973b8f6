/*
 * Compares integer values: a minimum of kError (3) passes level 7 and drops kInfo (2).
 */
#include "platform/logger/minimum_level_filter.h"

namespace platform::logger {

bool MinimumLevelFilter::allowsEntry(const Entry& entry) const {
  return static_cast<int>(entry.level) >= static_cast<int>(minimum_level_);
}

}  // namespace platform::logger
