#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEBUILDDATA_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEBUILDDATA_H_

#include <cstdint>

// What the flag library sends of the build.
class BRDBrindleBuildData {
 public:
  // The build's baseline change number: positive, or -1 when the build
  // carries none. It stays 64-bit, as the records that carry it are: a number
  // past 2^31 - 1 narrowed to 32 bits would be stored and sent wrong.
  static int64_t baselineChangelistAsInt();
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEBUILDDATA_H_
