// Incremental forms of Hash32StringWithSeed and Hash64StringWithSeed, for bytes
// that arrive in pieces.

#ifndef UTIL_HASH_HASHER_H_
#define UTIL_HASH_HASHER_H_

#include <cstddef>
#include <cstdint>

#include "util/hash/string_hash.h"

// Gives Hash32StringWithSeed of all the bytes added since Reset, however they
// were split.
class Hasher32 {
 public:
  explicit Hasher32(uint32_t seed = 0) { Reset(seed); }

  // Starts afresh.
  void Reset(uint32_t seed);
  // Adds bytes. Calling it after Result is a caller error that stops the
  // process.
  void AddString(const char* data, uint32_t length);
  // The hash of everything added; the same value if called again.
  uint32_t Result();
  // Result, with 0xffffffff folded into 0xfffffffe, so that callers may reserve
  // 0xffffffff.
  uint32_t ResultNonReserved();

 private:
  static constexpr size_t kBlock = util_hash::string_hash_internal::kBlock32;

  uint32_t a_, b_, c_;
  char buffer_[kBlock];
  uint32_t buffered_;
  bool done_;
};

// Gives Hash64StringWithSeed of all the bytes added since Reset, however they
// were split.
class Hasher64 {
 public:
  explicit Hasher64(uint64_t seed = 0) { Reset(seed); }

  void Reset(uint64_t seed);
  // Adds bytes. Calling it after Result is a caller error that stops the
  // process.
  void AddString(const char* data, uint32_t length);
  uint64_t Result();

 private:
  static constexpr size_t kBlock = util_hash::string_hash_internal::kBlock64;

  uint64_t a_, b_, c_;
  char buffer_[kBlock];
  uint32_t buffered_;
  bool done_;
};

#endif  // UTIL_HASH_HASHER_H_
