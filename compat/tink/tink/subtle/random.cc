#include "tink/subtle/random.h"

#include <cstdio>
#include <cstdlib>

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

template <typename T>
T RandomValue() {
  T value;
  FillOrDie(&value, sizeof(value));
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
