#include "util/varint.h"

#include <bit>

namespace {

constexpr uint8_t kMore = 0x80;

inline uint8_t Byte(const char* p) { return static_cast<uint8_t>(*p); }

// Decodes forward from `p` with at most `max_bytes` bytes, the last of which
// may be at most `last_max`. Returns the pointer past the varint, or null.
inline const char* ParseForward(const char* p, int max_bytes, uint8_t last_max,
                                uint64_t* out) {
  uint64_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    const uint8_t b = Byte(p + i);
    if (i == max_bytes - 1 && b > last_max) return nullptr;
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & kMore) == 0) {
      *out = value;
      return p + i + 1;
    }
  }
  return nullptr;
}

// Finds the first byte of the varint that ends just before `p`, at most
// `max_bytes` long and not before `base`.
inline const char* FindStartBackward(const char* p, const char* base,
                                     int max_bytes) {
  if (p <= base || (Byte(p - 1) & kMore) != 0) return nullptr;
  const char* start = p - 1;
  int continuation = 0;
  while (start > base && (Byte(start - 1) & kMore) != 0) {
    if (continuation == max_bytes - 1)
      return nullptr;  // One continuation byte too many before the last byte.
    --start;
    ++continuation;
  }
  return start;
}

}  // namespace

int Varint::Length32(uint32_t v) { return Length64(v); }

int Varint::Length64(uint64_t v) {
  // Bits needed (at least 1), then 7 per byte: (bits * 9 + 64) / 64 is
  // ceil(bits / 7) for 1..64.
  const int bits = 64 - std::countl_zero(v | 1);
  return (bits * 9 + 64) / 64;
}

char* Varint::Encode32(char* p, uint32_t v) { return Encode64(p, v); }

char* Varint::Encode64(char* p, uint64_t v) {
  auto* out = reinterpret_cast<uint8_t*>(p);
  while (v >= kMore) {
    *out++ = static_cast<uint8_t>(v | kMore);
    v >>= 7;
  }
  *out++ = static_cast<uint8_t>(v);
  return reinterpret_cast<char*>(out);
}

void Varint::Append32Slow(std::string* s, uint32_t v) { Append64Slow(s, v); }

void Varint::Append64Slow(std::string* s, uint64_t v) {
  const size_t old_size = s->size();
  s->resize(old_size + Length64(v));
  Encode64(s->data() + old_size, v);
}

const char* Varint::Parse32Fallback(const char* p, uint32_t* out) {
  uint64_t value;
  const char* end = ParseForward(p, kMax32, 15, &value);
  if (end != nullptr) *out = static_cast<uint32_t>(value);
  return end;
}

const char* Varint::Parse64Fallback(const char* p, uint64_t* out) {
  return ParseForward(p, kMax64, 1, out);
}

std::pair<const char*, uint64_t> Varint::Parse64FallbackPair(
    const char* p, int64_t first_byte) {
  if (first_byte >= 0) return {p + 1, static_cast<uint64_t>(first_byte)};
  uint64_t value = 0;
  const char* end = ParseForward(p, kMax64, 1, &value);
  return {end, end == nullptr ? 0 : value};
}

const char* Varint::Parse64WithLimit(const char* p, const char* limit,
                                     uint64_t* out) {
  if (limit - p >= kMax64) return Parse64Fallback(p, out);
  // Fewer than ten bytes remain, so a ninth byte with the top bit set could
  // never be followed by its tenth.
  uint64_t value = 0;
  for (int i = 0; p + i < limit; ++i) {
    const uint8_t b = Byte(p + i);
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & kMore) == 0) {
      *out = value;
      return p + i + 1;
    }
  }
  return nullptr;
}

const char* Varint::Skip32BackwardSlow(const char* p, const char* base) {
  return FindStartBackward(p, base, kMax32);
}

const char* Varint::Skip64BackwardSlow(const char* p, const char* base) {
  return FindStartBackward(p, base, kMax64);
}

const char* Varint::Parse32BackwardSlow(const char* p, const char* base,
                                        uint32_t* out) {
  const char* start = Skip32BackwardSlow(p, base);
  if (start == nullptr) return nullptr;
  uint32_t value;
  if (Parse32Fallback(start, &value) != p) return nullptr;
  *out = value;
  return start;
}

const char* Varint::Parse64BackwardSlow(const char* p, const char* base,
                                        uint64_t* out) {
  const char* start = Skip64BackwardSlow(p, base);
  if (start == nullptr) return nullptr;
  uint64_t value;
  if (Parse64Fallback(start, &value) != p) return nullptr;
  *out = value;
  return start;
}
