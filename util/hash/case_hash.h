// A hash for hash tables keyed by text where ASCII case does not matter.

#ifndef UTIL_HASH_CASE_HASH_H_
#define UTIL_HASH_CASE_HASH_H_

#include <cstddef>

#include "absl/strings/string_view.h"

// Texts that differ only in ASCII case hash alike. Values are salted per
// process: never store them.
struct StringPieceCaseHash {
  size_t operator()(absl::string_view text) const;
};

#endif  // UTIL_HASH_CASE_HASH_H_
