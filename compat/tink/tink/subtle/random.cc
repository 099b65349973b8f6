#include "tink/subtle/random.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "openssl/mem.h"
#include "openssl/rand.h"

namespace crypto {
namespace tink {
namespace subtle {
namespace {

// This library logs nothing of its own, so a dead generator is reported on
// stderr before the process stops.
void FillOrDie(void* out, size_t len) {
  if (len == 0) return;
  if (RAND_bytes(static_cast<uint8_t*>(out), len) != 1) {
    std::fputs("tink: the random generator failed\n", stderr);
    std::abort();
  }
}

// Small values (one ESP IV is eight single-byte draws) come from a per-thread
// buffer refilled by one RAND_bytes call: each RAND_bytes call has a fixed cost
// several times that of sealing a small packet. Bytes handed out are wiped from
// the buffer, and a forked child discards what its parent had buffered, so no
// two processes ever hand out the same bytes.
std::atomic<uint64_t> fork_generation{0};

void OnForkInChild() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

class SmallValuePool {
 public:
  SmallValuePool() {
    static const bool registered = [] {
      return pthread_atfork(nullptr, nullptr, &OnForkInChild) == 0;
    }();
    (void)registered;
  }
  ~SmallValuePool() { OPENSSL_cleanse(buffer_, sizeof(buffer_)); }

  void Take(void* out, size_t len) {
    const uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    if (generation != generation_ || len > sizeof(buffer_) - position_) {
      FillOrDie(buffer_, sizeof(buffer_));
      position_ = 0;
      generation_ = generation;
    }
    std::memcpy(out, buffer_ + position_, len);
    OPENSSL_cleanse(buffer_ + position_, len);
    position_ += len;
  }

 private:
  uint8_t buffer_[512];
  size_t position_ = sizeof(buffer_);  // Empty until the first draw.
  uint64_t generation_ = 0;
};

template <typename T>
T RandomValue() {
  static_assert(sizeof(T) <= 8);
  thread_local SmallValuePool pool;
  T value;
  pool.Take(&value, sizeof(value));
  return value;
}

}  // namespace

util::Status Random::GetRandomBytes(absl::Span<char> buffer) {
  if (buffer.empty()) return util::OkStatus();
  if (RAND_bytes(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()) !=
      1) {
    return absl::InternalError("RAND_bytes failed");
  }
  return util::OkStatus();
}

std::string Random::GetRandomBytes(size_t length) {
  std::string out(length, '\0');
  FillOrDie(out.data(), out.size());
  return out;
}

uint32_t Random::GetRandomUInt32() { return RandomValue<uint32_t>(); }
uint16_t Random::GetRandomUInt16() { return RandomValue<uint16_t>(); }
uint8_t Random::GetRandomUInt8() { return RandomValue<uint8_t>(); }

util::SecretData Random::GetRandomKeyBytes(size_t length) {
  util::SecretData out(length);
  FillOrDie(out.data(), out.size());
  return out;
}

}  // namespace subtle
}  // namespace tink
}  // namespace crypto
