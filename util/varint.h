// The base-128 variable-length integers of the protobuf wire format, read and
// written forwards and backwards over a byte buffer.
//
//   char buf[Varint::kMax64];
//   char* end = Varint::Encode64(buf, value);
//   uint64_t back;
//   if (Varint::Parse64WithLimit(buf, end, &back) == nullptr) { /* malformed */ }
//
// A varint holds 7 bits per byte, least significant group first; every byte but
// the last has its top bit set. A valid 32-bit varint has at most 5 bytes with
// a fifth byte of at most 15; a valid 64-bit one at most 10 with a tenth byte
// of 0 or 1. Malformed input gives a null result and is never logged. The
// "Fallback" and "Slow" forms are the out-of-line halves of fast paths that
// handle a one-byte varint in the caller; they accept one-byte varints too.

#ifndef UTIL_VARINT_H_
#define UTIL_VARINT_H_

#include <cstdint>
#include <string>
#include <utility>

class Varint {
 public:
  static constexpr int kMax32 = 5;
  static constexpr int kMax64 = 10;

  // The encoded length of `v`: 1 below 128, one more for each further 7 bits.
  static int Length32(uint32_t v);
  static int Length64(uint64_t v);

  // Write `v` at `p`, which must have room for its encoded length; return the
  // pointer past the last byte written.
  static char* Encode32(char* p, uint32_t v);
  static char* Encode64(char* p, uint64_t v);

  // Append `v` to `s`, growing it by exactly the encoded length.
  static void Append32Slow(std::string* s, uint32_t v);
  static void Append64Slow(std::string* s, uint64_t v);

  // Decode the varint starting at `p` into `*out`; return the pointer past it,
  // or null (and `*out` untouched) when it is too long or its last byte too
  // large. The caller guarantees the bytes are readable up to the varint's end
  // or its maximum length.
  static const char* Parse32Fallback(const char* p, uint32_t* out);
  static const char* Parse64Fallback(const char* p, uint64_t* out);
  // As Parse64Fallback, with the first byte already read as `first_byte`
  // (negative when its top bit is set). The pointer is null for a malformed
  // varint.
  static std::pair<const char*, uint64_t> Parse64FallbackPair(
      const char* p, int64_t first_byte);
  // As Parse64Fallback, but reads no byte at or past `limit`: a varint that
  // runs into the limit is null.
  static const char* Parse64WithLimit(const char* p, const char* limit,
                                      uint64_t* out);

  // `p` points just past a varint's last byte and `base` is the lowest position
  // it may start at. Return the varint's first byte, decoding it into `*out`
  // for the Parse forms, or null when no valid varint ends there
  // (`*out` untouched).
  static const char* Parse32BackwardSlow(const char* p, const char* base,
                                         uint32_t* out);
  static const char* Parse64BackwardSlow(const char* p, const char* base,
                                         uint64_t* out);
  static const char* Skip32BackwardSlow(const char* p, const char* base);
  static const char* Skip64BackwardSlow(const char* p, const char* base);
};

#endif  // UTIL_VARINT_H_
