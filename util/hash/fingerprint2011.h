// A fixed 64-bit fingerprint: the same bytes give the same value on every
// machine, in every process, for good.

#ifndef UTIL_HASH_FINGERPRINT2011_H_
#define UTIL_HASH_FINGERPRINT2011_H_

#include <cstddef>
#include <cstdint>

#include "absl/strings/cord.h"

// The fingerprint of `length` bytes at `data`; never 0 or 1, so that callers
// may use those as markers.
uint64_t Fingerprint2011(const char* data, size_t length);

// The fingerprint of the cord's bytes. A long cord is read chunk by chunk,
// never made contiguous.
uint64_t Fingerprint2011(const absl::Cord& cord);

// A fingerprint of the pair (a, b), for fingerprints of composite values.
uint64_t FingerprintCat2011(uint64_t a, uint64_t b);

#endif  // UTIL_HASH_FINGERPRINT2011_H_
