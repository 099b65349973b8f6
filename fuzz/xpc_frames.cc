// libFuzzer target for the frame reader of the XPC stand-in: the bytes a peer
// process sends. The input is fed in pieces whose sizes the first byte picks,
// since a peer's frames arrive cut anywhere. A frame that decodes must encode
// back to the same bytes. Build with fuzz/build.sh.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "absl/log/check.h"
#include "absl/strings/string_view.h"
#include "platform/xpc/xpc_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 17;
  absl::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  platform::XPCFrameReader reader;
  while (!stream.empty()) {
    const size_t take = std::min(piece, stream.size());
    reader.Append(stream.substr(0, take));
    stream.remove_prefix(take);
    for (;;) {
      absl::StatusOr<std::optional<platform::XPCFrame>> frame = reader.Next();
      if (!frame.ok()) return 0;
      if (!frame->has_value()) break;
      absl::StatusOr<std::string> encoded = platform::EncodeXPCFrame(**frame);
      CHECK(encoded.ok()) << encoded.status();
      absl::StatusOr<platform::XPCFrame> again =
          platform::DecodeXPCFramePayload(
              absl::string_view(*encoded).substr(4));
      CHECK(again.ok()) << again.status();
      CHECK(platform::EncodeXPCFrame(*again).value() == *encoded);
    }
  }
  (void)reader.Finish();
  return 0;
}
