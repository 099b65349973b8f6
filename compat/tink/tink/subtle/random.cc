#include "tink/subtle/random.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Small values (one ESP IV is two 32-bit draws) come from a per-thread buffer
// refilled by one RAND_bytes call: each RAND_bytes call has a fixed cost
// several times that of sealing a small packet, so a refill serves 512 IVs.
// Bytes handed out are wiped from the buffer, and a forked child discards what
// its parent had buffered, so no two processes ever hand out the same bytes.
std::atomic<uint64_t> fork_generation{0};

void OnForkInChild() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

const bool fork_handler_registered =
    pthread_atfork(nullptr, nullptr, &OnForkInChild) == 0;

// Trivially constructed and destroyed, so that reaching it costs no
// initialisation check (this runs for every byte of every IV). Unused bytes
// left at thread exit were never handed out.
struct SmallValuePool {
  uint8_t buffer[4096];
  uint16_t position;  // Bytes of `buffer` already handed out.
  uint64_t generation;
};
static_assert(sizeof(SmallValuePool::buffer) <= UINT16_MAX);

// Starts empty: the first draw of each thread fills it. The initial-exec model
// reaches it without a call into the dynamic linker; this library is linked
// into programs, never opened with dlopen, so its static TLS block exists.
constinit thread_local SmallValuePool small_values
    __attribute__((tls_model("initial-exec"))) = {
        {}, sizeof(SmallValuePool::buffer), 0};

template <typename T>
T RandomValue() {
  static_assert(sizeof(T) <= 8);
  SmallValuePool& pool = small_values;
  const uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  if (generation != pool.generation ||
      sizeof(T) > sizeof(pool.buffer) - pool.position) {
    if (!fork_handler_registered) {
      // Without the handler a forked child could repeat its parent's bytes.
      std::fputs("tink: could not register the fork handler\n", stderr);
      std::abort();
    }
    FillOrDie(pool.buffer, sizeof(pool.buffer));
    pool.position = 0;
    pool.generation = generation;
  }
  T value;
  uint8_t* const next = pool.buffer + pool.position;
  std::memcpy(&value, next, sizeof(T));
  std::memset(next, 0, sizeof(T));
  pool.position += sizeof(T);
  return value;
}

}  // namespace

uint32_t Random::GetRandomUInt32() { return RandomValue<uint32_t>(); }
uint8_t Random::GetRandomUInt8() { return RandomValue<uint8_t>(); }

util::SecretData Random::GetRandomKeyBytes(size_t length) {
  util::SecretData out(length);
  FillOrDie(out.data(), out.size());
  return out;
}

}  // namespace subtle
}  // namespace tink
}  // namespace crypto
