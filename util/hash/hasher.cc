/*
 * Both hashers keep three mixing words and a one-block buffer. Each complete block is hashed with
 * c_ as its seed and then mixed. Result does the same for any partial block left over and returns
 * c_. Feed does the splitting for both hashers, so the result does not depend on how the input was
 * cut across calls.
 */
#include "util/hash/hasher.h"

#include <algorithm>
#include <cstring>

#include "strings/fatal_check.h"
#include "util/hash/jenkins_mix.h"

namespace {

// Feeds `data` through `buffer`, calling `block(pointer)` for each complete
// block: in place when a whole block lies in `data`, from the buffer otherwise.
// Leaves the incomplete rest in the buffer.
template <size_t kBlock, typename Block>
void Feed(const char* data, size_t length, char* buffer, uint32_t* buffered,
          Block block) {
  if (*buffered > 0) {
    const size_t fill = std::min(kBlock - *buffered, length);
    // The guards keep memcpy from getting a null pointer with a zero length, which is undefined
    // even for zero bytes.
    if (fill > 0) std::memcpy(buffer + *buffered, data, fill);
    *buffered += static_cast<uint32_t>(fill);
    data += fill;
    length -= fill;
    // A buffer that is still short means all of data went into it, so nothing is left to place.
    if (*buffered < kBlock) return;
    block(buffer);
    *buffered = 0;
  }
  // After this loop fewer than kBlock bytes remain, so buffered_ always ends below kBlock.
  for (; length >= kBlock; data += kBlock, length -= kBlock) block(data);
  if (length > 0) std::memcpy(buffer, data, length);
  *buffered = static_cast<uint32_t>(length);
}

}  // namespace

void Hasher32::Reset(uint32_t seed) {
  a_ = b_ = util_hash::string_hash_internal::kInitial32;
  // With nothing added, Result returns c_ as set here, so Hasher32(7).Result() is 7.
  c_ = seed;
  buffered_ = 0;
  done_ = false;
}

void Hasher32::AddString(const char* data, uint32_t length) {
  STRINGS_FATAL_CHECK(!done_, "Can not call AddString after Result.");
  Feed<kBlock>(data, length, buffer_, &buffered_, [this](const char* block) {
    a_ = Hash32StringWithSeedReferenceImplementation(block, kBlock, c_);
    util_hash::JenkinsMix32(a_, b_, c_);
  });
}

uint32_t Hasher32::Result() {
  if (buffered_ > 0) {
    a_ = Hash32StringWithSeedReferenceImplementation(buffer_, buffered_, c_);
    util_hash::JenkinsMix32(a_, b_, c_);
    buffered_ = 0;
  }
  done_ = true;
  return c_;
}

uint32_t Hasher32::ResultNonReserved() {
  const uint32_t result = Result();
  // Only 0xfffffffe and 0xffffffff pass the test, so only 0xffffffff changes.
  return result >= 0xfffffffeu ? 0xfffffffeu : result;
}

void Hasher64::Reset(uint64_t seed) {
  a_ = b_ = util_hash::string_hash_internal::kInitial64;
  c_ = seed;
  buffered_ = 0;
  done_ = false;
}

void Hasher64::AddString(const char* data, uint32_t length) {
  STRINGS_FATAL_CHECK(!done_, "Can not call AddString after Result.");
  Feed<kBlock>(data, length, buffer_, &buffered_, [this](const char* block) {
    a_ = Hash64StringWithSeedReferenceImplementation(block, kBlock, c_);
    util_hash::JenkinsMix64(a_, b_, c_);
  });
}

uint64_t Hasher64::Result() {
  if (buffered_ > 0) {
    a_ = Hash64StringWithSeedReferenceImplementation(buffer_, buffered_, c_);
    util_hash::JenkinsMix64(a_, b_, c_);
    buffered_ = 0;
  }
  done_ = true;
  return c_;
}
