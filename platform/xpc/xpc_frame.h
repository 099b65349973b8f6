#ifndef PLATFORM_XPC_XPC_FRAME_H_
#define PLATFORM_XPC_XPC_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/xpc/xpc_value.h"

namespace platform {

// The wire form of the XPC stand-in: a stream of frames over a Unix stream
// socket, all integers big-endian.
//
//   frame    = length:u32 payload            (length <= kXPCMaxFramePayload)
//   payload  = type:u8 call:u64 body
//   type 1, a message: selector:(len:u16 bytes) count:u16 value*
//            call is 0 when no reply is wanted, else an id the reply repeats
//   type 2, a reply:   count:u16 value*      call is the message's id
//   value    = 0 (null) | 1 b:u8 (0 or 1) | 2 i:i64 | 3 len:u32 bytes
//            | 4 len:u32 bytes (well-formed UTF-8)
//
// A payload must be consumed exactly. Anything else (a frame over the cap, an
// unknown frame type or value tag, a short or overlong payload, text that is
// not UTF-8, a selector that is empty or not UTF-8) breaks the stream, and the
// connection that reads it ends.
inline constexpr size_t kXPCMaxFramePayload = 1 << 20;

struct XPCFrame {
  enum class Type : uint8_t { kMessage = 1, kReply = 2 };
  Type type = Type::kMessage;
  uint64_t call = 0;
  XPCMessage message;  // a reply carries only arguments
};

// The bytes of `frame`, length prefix included. Fails with InvalidArgument
// when the frame breaks the rules above (too large, too many values, a
// selector too long or empty, text that is not UTF-8).
absl::StatusOr<std::string> EncodeXPCFrame(const XPCFrame& frame);

// Parses one payload (without its length prefix).
absl::StatusOr<XPCFrame> DecodeXPCFramePayload(absl::string_view payload);

// Cuts a byte stream into frames as the bytes arrive. Once it has reported an
// error it reports that error for good.
class XPCFrameReader {
 public:
  // Takes the next bytes of the stream.
  void Append(absl::string_view bytes);
  // The next whole frame; nothing while its bytes have not all arrived; an
  // error once the stream is broken (a length over the cap is refused as soon
  // as its prefix has arrived, without waiting for the payload).
  absl::StatusOr<std::optional<XPCFrame>> Next();
  // At the end of the stream: OK, or an error when it ended inside a frame.
  absl::Status Finish() const;

 private:
  std::string buffer_;
  size_t consumed_ = 0;
  absl::Status broken_;
};

}  // namespace platform

#endif  // PLATFORM_XPC_XPC_FRAME_H_
