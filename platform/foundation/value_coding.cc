/*
 * Serializes a Value tree into tagged bytes and parses them back. Encode writes a one-character
 * tag per value and then its payload through PutVarint, PutDouble and PutBytes, recursing into
 * arrays and dictionaries in their own order. Decoder holds a view of the input that every read
 * consumes from the front; Decode dispatches on the tag, checks each length and count against the
 * bytes left and bounds recursion by depth, and DecodeAll refuses bytes left after the top-level
 * value. Each failure is an InvalidArgument status returned unchanged up through the recursion.
 */
#include "platform/foundation/value_coding.h"

#include <cstdint>
#include <cstring>

#include "absl/status/status.h"
#include "platform/foundation/date.h"

namespace platform {
namespace {

// Values at depth 0 to 32 decode; one at depth 33 fails.
constexpr int kMaxDepth = 32;

// One byte per kind; Booleans need no payload since the tag holds the value.
enum Tag : char {
  kFalse = 'F',
  kTrue = 'T',
  kInteger = 'i',
  kReal = 'r',
  kString = 's',
  kData = 'd',
  kDate = 't',
  kArray = 'a',
  kDictionary = 'D',
};

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// 0xAC 0x02, and a 64-bit value takes at most 10 bytes.
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void PutDouble(std::string& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  // The bit pattern's bytes go lowest first, so the form does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

void PutBytes(std::string& out, absl::string_view bytes) {
  PutVarint(out, bytes.size());
  out.append(bytes.data(), bytes.size());
}

void Encode(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBool:
      out.push_back(value.BoolValue() ? kTrue : kFalse);
      break;
    case Value::Kind::kInteger: {
      const int64_t i = value.IntegerValue();
      out.push_back(kInteger);
      // Zigzag maps small magnitudes of either sign to short varints: 0, -1, 1, -2 become 0, 1, 2,
      // 3. i >> 63 is all ones for a negative i, flipping every bit of the doubled value.
      PutVarint(out, (static_cast<uint64_t>(i) << 1) ^
                         static_cast<uint64_t>(i >> 63));
      break;
    }
    case Value::Kind::kReal:
      out.push_back(kReal);
      PutDouble(out, value.DoubleValue());
      break;
    case Value::Kind::kString:
      out.push_back(kString);
      PutBytes(out, *value.string_value());
      break;
    case Value::Kind::kData:
      out.push_back(kData);
      PutBytes(out, *value.data_value());
      break;
    case Value::Kind::kDate:
      out.push_back(kDate);
      PutDouble(out, TimeIntervalSinceReferenceDate(*value.date_value()));
      break;
    case Value::Kind::kArray:
      out.push_back(kArray);
      PutVarint(out, value.array()->size());
      for (const Value& element : *value.array()) Encode(out, element);
      break;
    case Value::Kind::kDictionary:
      out.push_back(kDictionary);
      PutVarint(out, value.dictionary()->size());
      for (const auto& [key, element] : *value.dictionary()) {
        // Keys have no tag, only a length; std::map's order makes equal dictionaries encode to
        // identical bytes.
        PutBytes(out, key);
        Encode(out, element);
      }
      break;
  }
}

class Decoder {
 public:
  explicit Decoder(absl::string_view in) : in_(in) {}

  absl::StatusOr<Value> DecodeAll() {
    absl::StatusOr<Value> value = Decode(0);
    // A whole value followed by more bytes is refused, so padding or a second archive appended
    // fails.
    if (value.ok() && !in_.empty()) return Fail("trailing bytes");
    return value;
  }

 private:
  static absl::Status Fail(absl::string_view what) {
    return absl::InvalidArgumentError(std::string("malformed archive: ") +
                                      std::string(what));
  }

  bool Varint(uint64_t& v) {
    v = 0;
    // At most 10 bytes (shifts 0 to 63); a tenth byte still marked as continuing, or input ending
    // mid-number, fails.
    for (int shift = 0; shift < 64; shift += 7) {
      if (in_.empty()) return false;
      const auto byte = static_cast<uint8_t>(in_.front());
      in_.remove_prefix(1);
      v |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  bool Double(double& d) {
    // Reads back the 8 little-endian bytes PutDouble writes.
    if (in_.size() < 8) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
      bits |= static_cast<uint64_t>(static_cast<uint8_t>(in_[i])) << (8 * i);
    in_.remove_prefix(8);
    std::memcpy(&d, &bits, sizeof(d));
    return true;
  }

  bool Bytes(std::string& out) {
    uint64_t size;
    // The size is compared with what is left before copying, so a huge length fails instead of
    // reading past the input.
    if (!Varint(size) || size > in_.size()) return false;
    out.assign(in_.data(), size);
    in_.remove_prefix(size);
    return true;
  }

  absl::StatusOr<Value> Decode(int depth) {
    // Checked before reading the tag, so deeply nested input stops here instead of recursing
    // further.
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (in_.empty()) return Fail("truncated");
    const char tag = in_.front();
    in_.remove_prefix(1);
    switch (tag) {
      case kFalse:
        return Value(false);
      case kTrue:
        return Value(true);
      case kInteger: {
        uint64_t zigzag;
        if (!Varint(zigzag)) return Fail("bad integer");
        // Undoes the zigzag: ~(z & 1) + 1 is 0 for even z and all ones for odd z, so 3 gives 1 ^
        // ~0 = -2 and 4 gives 2.
        return Value(static_cast<int64_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1)));
      }
      case kReal: {
        double d;
        if (!Double(d)) return Fail("bad real");
        return Value(d);
      }
      case kString:
      case kData: {
        std::string bytes;
        if (!Bytes(bytes)) return Fail("bad length");
        // Only the tag tells a string from data with the same bytes.
        return tag == kString ? Value(std::move(bytes))
                              : Value::FromData(std::move(bytes));
      }
      case kDate: {
        double seconds;
        if (!Double(seconds)) return Fail("bad date");
        return Value(DateWithTimeIntervalSinceReferenceDate(seconds));
      }
      case kArray: {
        uint64_t count;
        // Every element takes at least one byte, which bounds the count by what
        // is left.
        if (!Varint(count) || count > in_.size()) return Fail("bad count");
        Value::Array array;
        // The count was checked against the remaining bytes, so the reservation is bounded by the
        // input's size.
        array.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
          absl::StatusOr<Value> element = Decode(depth + 1);
          if (!element.ok()) return element.status();
          array.push_back(*std::move(element));
        }
        return Value(std::move(array));
      }
      case kDictionary: {
        uint64_t count;
        // Same bound as arrays; each entry takes at least a key length and a tag.
        if (!Varint(count) || count > in_.size()) return Fail("bad count");
        Value::Dictionary dict;
        for (uint64_t i = 0; i < count; ++i) {
          std::string key;
          if (!Bytes(key)) return Fail("bad key");
          absl::StatusOr<Value> element = Decode(depth + 1);
          if (!element.ok()) return element.status();
          // A repeated key fails instead of the later entry being dropped by emplace; EncodeValue
          // never writes one, since map keys are unique.
          if (!dict.emplace(std::move(key), *std::move(element)).second)
            return Fail("duplicate key");
        }
        return Value(std::move(dict));
      }
      default:
        return Fail("unknown tag");
    }
  }

  // The unread rest of the input; it views the caller's bytes, which must outlive the Decoder.
  absl::string_view in_;
};

}  // namespace

std::string EncodeValue(const Value& value) {
  std::string out;
  Encode(out, value);
  return out;
}

absl::StatusOr<Value> DecodeValue(absl::string_view bytes) {
  return Decoder(bytes).DecodeAll();
}

}  // namespace platform
