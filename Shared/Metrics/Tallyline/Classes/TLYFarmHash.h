#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYFARMHASH_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYFARMHASH_H_

#include <cstdint>

#include "absl/strings/string_view.h"

// The client-log library's 64-bit string fingerprint.
class TLYFarmHash {
 public:
  // fingerprint64ForString: farmhash's 64-bit fingerprint of the bytes
  // before the first NUL.
  static uint64_t fingerprint64ForString(absl::string_view string);
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYFARMHASH_H_
