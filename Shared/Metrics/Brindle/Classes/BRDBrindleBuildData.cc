/*
 * A baseline of zero or below becomes -1, so callers get a positive number or -1.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleBuildData.h"

#include "base/build_data.h"

int64_t BRDBrindleBuildData::baselineChangelistAsInt() {
  const int64_t baseline = BuildData::BaselineChangelistAsInt();
  return baseline > 0 ? baseline : -1;
}
