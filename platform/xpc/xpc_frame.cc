/*
 * Defines the wire form of XPC frames: a 4-byte big-endian payload length, then a payload holding
 * a type byte, an 8-byte call id, for messages a 2-byte-length UTF-8 selector, and a 2-byte count
 * of tagged values. EncodeXPCFrame builds that form, and DecodeXPCFramePayload parses one payload
 * through PayloadCursor, requiring every byte to be used. XPCFrameReader buffers stream bytes,
 * hands out complete frames one by one and, after the first malformed frame, keeps returning that
 * same error.
 */
#include "platform/xpc/xpc_frame.h"

#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "platform/foundation/utf8.h"

namespace platform {
namespace {

constexpr size_t kLengthPrefix = 4;

// Writes the low `bytes` bytes of value, most significant first; for example, 0x0102 with 2 gives
// 0x01 then 0x02, and higher bits are dropped.
void PutUint(std::string& out, uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Reads big-endian integers and byte runs from a payload, failing once it
// would run past the end.
class PayloadCursor {
 public:
  explicit PayloadCursor(absl::string_view bytes) : rest_(bytes) {}

  // On a short payload, this returns false and leaves the cursor where it was.
  bool ReadUint(int bytes, uint64_t* value) {
    if (rest_.size() < static_cast<size_t>(bytes)) return false;
    uint64_t result = 0;
    for (int i = 0; i < bytes; ++i) {
      result = (result << 8) | static_cast<uint8_t>(rest_[i]);
    }
    rest_.remove_prefix(bytes);
    *value = result;
    return true;
  }
  bool ReadBytes(size_t size, absl::string_view* bytes) {
    if (rest_.size() < size) return false;
    *bytes = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool empty() const { return rest_.empty(); }

 private:
  absl::string_view rest_;
};

absl::Status Malformed(absl::string_view what) {
  return absl::InvalidArgumentError(
      absl::StrCat("malformed XPC frame: ", what));
}

absl::Status EncodeValues(const std::vector<XPCValue>& values,
                          std::string& out) {
  // The count is written in 2 bytes, so at most 65535 values fit.
  if (values.size() > std::numeric_limits<uint16_t>::max()) {
    return Malformed("too many values");
  }
  PutUint(out, values.size(), 2);
  for (const XPCValue& value : values) {
    // The tag byte is the kind's enum value, which DecodeValues casts back.
    out.push_back(static_cast<char>(value.kind()));
    switch (value.kind()) {
      case XPCValue::Kind::kNull:
        break;
      case XPCValue::Kind::kBool:
        out.push_back(value.bool_value() ? 1 : 0);
        break;
      case XPCValue::Kind::kInt64:
        PutUint(out, static_cast<uint64_t>(value.int64_value()), 8);
        break;
      case XPCValue::Kind::kString:
        if (!IsWellFormedUTF8(value.bytes())) {
          return Malformed("text that is not UTF-8");
        }
        // Strings share the length-prefixed form of data once they pass the UTF-8 check.
        [[fallthrough]];
      case XPCValue::Kind::kData:
        // Checked per value before the 4-byte length is written; the whole payload is checked
        // again against the same cap in EncodeXPCFrame.
        if (value.bytes().size() > kXPCMaxFramePayload) {
          return Malformed("value too large");
        }
        PutUint(out, value.bytes().size(), 4);
        out.append(value.bytes());
        break;
    }
  }
  return absl::OkStatus();
}

absl::Status DecodeValues(PayloadCursor& cursor,
                          std::vector<XPCValue>& values) {
  uint64_t count = 0;
  if (!cursor.ReadUint(2, &count)) return Malformed("short value count");
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t tag = 0;
    if (!cursor.ReadUint(1, &tag)) return Malformed("short value");
    // An unknown tag cast to the enum matches no case and reaches default.
    switch (static_cast<XPCValue::Kind>(tag)) {
      case XPCValue::Kind::kNull:
        values.push_back(XPCValue::Null());
        break;
      case XPCValue::Kind::kBool: {
        uint64_t b = 0;
        // Only 0 and 1 are accepted, so every Boolean has one encoding.
        if (!cursor.ReadUint(1, &b) || b > 1) return Malformed("bad Boolean");
        values.push_back(XPCValue::Bool(b == 1));
        break;
      }
      case XPCValue::Kind::kInt64: {
        uint64_t v = 0;
        if (!cursor.ReadUint(8, &v)) return Malformed("short integer");
        values.push_back(XPCValue::Int64(static_cast<int64_t>(v)));
        break;
      }
      case XPCValue::Kind::kData:
      case XPCValue::Kind::kString: {
        uint64_t size = 0;
        absl::string_view bytes;
        // ReadBytes fails when the declared size runs past the payload, so a huge claimed size
        // allocates nothing.
        if (!cursor.ReadUint(4, &size) || !cursor.ReadBytes(size, &bytes)) {
          return Malformed("short bytes");
        }
        if (tag == static_cast<uint64_t>(XPCValue::Kind::kData)) {
          values.push_back(XPCValue::Data(std::string(bytes)));
        } else {
          if (!IsWellFormedUTF8(bytes))
            return Malformed("text that is not UTF-8");
          values.push_back(XPCValue::String(std::string(bytes)));
        }
        break;
      }
      default:
        return Malformed(absl::StrCat("unknown value tag ", tag));
    }
  }
  return absl::OkStatus();
}

}  // namespace

// The call id is written for both types; a reply carries no selector, only its values.
absl::StatusOr<std::string> EncodeXPCFrame(const XPCFrame& frame) {
  std::string payload;
  payload.push_back(static_cast<char>(frame.type));
  PutUint(payload, frame.call, 8);
  switch (frame.type) {
    case XPCFrame::Type::kMessage: {
      const std::string& selector = frame.message.selector;
      if (selector.empty() ||
          selector.size() > std::numeric_limits<uint16_t>::max() ||
          !IsWellFormedUTF8(selector)) {
        return Malformed("bad selector");
      }
      PutUint(payload, selector.size(), 2);
      payload.append(selector);
      break;
    }
    case XPCFrame::Type::kReply:
      break;
    default:
      return Malformed("unknown frame type");
  }
  if (absl::Status status = EncodeValues(frame.message.arguments, payload);
      !status.ok()) {
    return status;
  }
  // Keeps encoded frames within the cap that XPCFrameReader::Next enforces on the other side.
  if (payload.size() > kXPCMaxFramePayload) return Malformed("frame too large");
  std::string bytes;
  bytes.reserve(kLengthPrefix + payload.size());
  PutUint(bytes, payload.size(), 4);
  bytes.append(payload);
  return bytes;
}

absl::StatusOr<XPCFrame> DecodeXPCFramePayload(absl::string_view payload) {
  PayloadCursor cursor(payload);
  XPCFrame frame;
  uint64_t type = 0;
  if (!cursor.ReadUint(1, &type) || !cursor.ReadUint(8, &frame.call)) {
    return Malformed("short header");
  }
  switch (static_cast<XPCFrame::Type>(type)) {
    case XPCFrame::Type::kMessage: {
      frame.type = XPCFrame::Type::kMessage;
      uint64_t size = 0;
      absl::string_view selector;
      if (!cursor.ReadUint(2, &size) || !cursor.ReadBytes(size, &selector)) {
        return Malformed("short selector");
      }
      if (selector.empty() || !IsWellFormedUTF8(selector)) {
        return Malformed("bad selector");
      }
      frame.message.selector = std::string(selector);
      break;
    }
    case XPCFrame::Type::kReply:
      frame.type = XPCFrame::Type::kReply;
      break;
    default:
      return Malformed(absl::StrCat("unknown frame type ", type));
  }
  if (absl::Status status = DecodeValues(cursor, frame.message.arguments);
      !status.ok()) {
    return status;
  }
  // Bytes left after the values make the frame malformed, so each payload has exactly one reading.
  if (!cursor.empty()) return Malformed("trailing bytes");
  return frame;
}

// After an error, bytes are ignored, since no frame can follow a broken one.
void XPCFrameReader::Append(absl::string_view bytes) {
  if (!broken_.ok()) return;
  // Drop what was consumed before growing, so the buffer holds at most one
  // frame and what follows it.
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
}

// Returns nullopt while fewer than 4 bytes, or fewer than the declared payload, are buffered; for
// example, a prefix declaring 64 bytes with 2 present waits. The length is checked before waiting,
// so a frame over the cap fails at once instead of being buffered.
absl::StatusOr<std::optional<XPCFrame>> XPCFrameReader::Next() {
  if (!broken_.ok()) return broken_;
  const absl::string_view pending =
      absl::string_view(buffer_).substr(consumed_);
  if (pending.size() < kLengthPrefix) return std::nullopt;
  uint64_t length = 0;
  // The return value needs no check, because at least 4 bytes were shown to be present.
  PayloadCursor(pending).ReadUint(4, &length);
  if (length > kXPCMaxFramePayload) {
    broken_ =
        Malformed(absl::StrCat("frame of ", length, " bytes over the cap"));
    return broken_;
  }
  if (pending.size() - kLengthPrefix < length) return std::nullopt;
  absl::StatusOr<XPCFrame> frame =
      DecodeXPCFramePayload(pending.substr(kLengthPrefix, length));
  if (!frame.ok()) {
    broken_ = frame.status();
    return broken_;
  }
  consumed_ += kLengthPrefix + length;
  return std::optional<XPCFrame>(*std::move(frame));
}

// Bytes past consumed_ mean the stream ended inside a frame.
absl::Status XPCFrameReader::Finish() const {
  if (!broken_.ok()) return broken_;
  if (buffer_.size() > consumed_)
    return Malformed("stream ended inside a frame");
  return absl::OkStatus();
}

}  // namespace platform
