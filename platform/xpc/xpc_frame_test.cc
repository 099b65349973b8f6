/*
 * Tests the frame codec and the stream reader against the wire rules in the header. Expected bytes
 * are built by hand with `Uint` and `Framed`, so a change to the wire layout must change these
 * tests too. The cases cover an exact encoding and a round trip, frames the encoder refuses,
 * payloads the decoder refuses, and a stream fed one byte at a time. They also check that an
 * oversized length prefix breaks the reader for good and that a stream cut inside a frame fails at
 * `Finish`.
 */
#include "platform/xpc/xpc_frame.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

// Writes the low `bytes` bytes of `value`, most significant first: Uint(11, 2) starts at shift 8
// and gives 0x00 then 0x0B.
std::string Uint(uint64_t value, int bytes) {
  std::string out;
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  return out;
}

// A whole frame: the payload's size as a four-byte big-endian prefix, then the payload.
std::string Framed(const std::string& payload) {
  return Uint(payload.size(), 4) + payload;
}

// Uses each of the five value tags once. The data value is built with an explicit length of 3 so
// that its embedded zero byte is kept.
XPCFrame SampleMessage() {
  XPCFrame frame;
  frame.type = XPCFrame::Type::kMessage;
  frame.call = 7;
  frame.message.selector = "statusDidChangeTo:";
  frame.message.arguments = {XPCValue::Data(std::string("\x08\x01\x00", 3)),
                             XPCValue::String("line \xc3\xa9"),
                             XPCValue::Bool(true), XPCValue::Int64(-2),
                             XPCValue::Null()};
  return frame;
}

TEST(XPCFrameTest, EncodesTheDocumentedBytesAndReadsThemBack) {
  XPCFrame frame;
  frame.type = XPCFrame::Type::kMessage;
  frame.call = 0;
  frame.message.selector = "appWillStop";
  frame.message.arguments = {XPCValue::Bool(true)};
  absl::StatusOr<std::string> bytes = EncodeXPCFrame(frame);
  ASSERT_TRUE(bytes.ok()) << bytes.status();
  // Traced: type 1, call 0 in eight bytes, selector length 11 for the eleven characters of
  // "appWillStop", value count 1, then tag 1 and byte 1 for true.
  const std::string expected_payload = std::string("\x01", 1) + Uint(0, 8) +
                                       Uint(11, 2) + "appWillStop" +
                                       Uint(1, 2) + std::string("\x01\x01", 2);
  EXPECT_EQ(*bytes, Framed(expected_payload));

  absl::StatusOr<std::string> sample = EncodeXPCFrame(SampleMessage());
  ASSERT_TRUE(sample.ok());
  // The decoder takes the payload alone, so the four-byte length prefix is cut off first.
  absl::StatusOr<XPCFrame> back = DecodeXPCFramePayload(sample->substr(4));
  ASSERT_TRUE(back.ok()) << back.status();
  EXPECT_EQ(back->type, XPCFrame::Type::kMessage);
  EXPECT_EQ(back->call, 7u);
  EXPECT_EQ(back->message.selector, "statusDidChangeTo:");
  EXPECT_EQ(back->message.arguments, SampleMessage().message.arguments);
}

TEST(XPCFrameTest, RefusesToEncodeWhatItWouldRefuseToRead) {
  XPCFrame frame;
  frame.message.selector = "";
  EXPECT_FALSE(EncodeXPCFrame(frame).ok());
  frame.message.selector = "log:";
  frame.message.arguments = {XPCValue::String("\xff")};
  EXPECT_FALSE(EncodeXPCFrame(frame).ok());
  // Data of exactly the cap's size is refused, because its tag, length and the frame header push
  // the payload over the cap.
  frame.message.arguments = {
      XPCValue::Data(std::string(kXPCMaxFramePayload, 'x'))};
  EXPECT_FALSE(EncodeXPCFrame(frame).ok());
}

TEST(XPCFrameTest, MalformedPayloadsAreRefused) {
  // Nine bytes: message type 1 and a call of 0, shared by the malformed cases below.
  const std::string header = std::string("\x01", 1) + Uint(0, 8);
  const std::string selector = Uint(4, 2) + "log:";
  struct Case {
    const char* name;
    std::string payload;
  };
  const Case cases[] = {
      {"empty", ""},
      {"short header", std::string("\x01\x00\x00", 3)},
      {"unknown frame type", std::string("\x03", 1) + Uint(0, 8) + Uint(0, 2)},
      {"selector past the end", header + Uint(9, 2) + "log:"},
      {"empty selector", header + Uint(0, 2) + Uint(0, 2)},
      {"selector not UTF-8", header + Uint(1, 2) + "\xc3" + Uint(0, 2)},
      {"missing value count", header + selector},
      {"more values than bytes",
       header + selector + Uint(2, 2) + std::string("\x00", 1)},
      {"unknown value tag", header + selector + Uint(1, 2) + "\x09"},
      {"Boolean other than 0 or 1",
       header + selector + Uint(1, 2) + "\x01\x02"},
      {"short integer", header + selector + Uint(1, 2) + "\x02\x00\x00"},
      {"data past the end",
       header + selector + Uint(1, 2) + "\x03" + Uint(5, 4) + "abc"},
      {"text not UTF-8",
       header + selector + Uint(1, 2) + "\x04" + Uint(2, 4) + "\xed\xa0"},
      {"trailing bytes", header + selector + Uint(0, 2) + "x"},
  };
  // Each payload is broken in exactly one way, so a failure names the rule the decoder no longer
  // enforces.
  for (const Case& c : cases) {
    EXPECT_FALSE(DecodeXPCFramePayload(c.payload).ok()) << c.name;
  }
}

TEST(XPCFrameTest, ReaderCutsAStreamFedByteByByte) {
  std::string stream;
  for (int i = 0; i < 3; ++i) {
    XPCFrame frame = SampleMessage();
    frame.call = i + 1;
    stream += *EncodeXPCFrame(frame);
  }
  XPCFrameReader reader;
  std::vector<uint64_t> calls;
  // After each byte, the inner loop drains every frame that is whole, stopping at the first empty
  // result; each frame's call id shows its order.
  for (char byte : stream) {
    reader.Append(absl::string_view(&byte, 1));
    for (;;) {
      absl::StatusOr<std::optional<XPCFrame>> next = reader.Next();
      ASSERT_TRUE(next.ok()) << next.status();
      if (!next->has_value()) break;
      calls.push_back((*next)->call);
    }
  }
  EXPECT_THAT(calls, ::testing::ElementsAre(1, 2, 3));
  EXPECT_TRUE(reader.Finish().ok());
}

TEST(XPCFrameTest, ReaderRefusesAnOversizedLengthAtOnceAndStaysBroken) {
  XPCFrameReader reader;
  // Only a length prefix one over the cap arrives, and `Next` must fail at once without waiting
  // for the payload.
  reader.Append(Uint(kXPCMaxFramePayload + 1, 4));
  EXPECT_FALSE(reader.Next().ok());
  // Once broken, the reader refuses even a well-formed frame that follows.
  reader.Append(*EncodeXPCFrame(SampleMessage()));
  EXPECT_FALSE(reader.Next().ok());
  EXPECT_FALSE(reader.Finish().ok());
}

TEST(XPCFrameTest, AStreamEndingInsideAFrameIsBroken) {
  const std::string bytes = *EncodeXPCFrame(SampleMessage());
  XPCFrameReader reader;
  // Every byte but the last arrives, so `Next` reports no frame yet rather than an error, and only
  // `Finish` calls the stream broken.
  reader.Append(bytes.substr(0, bytes.size() - 1));
  absl::StatusOr<std::optional<XPCFrame>> next = reader.Next();
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(next->has_value());
  EXPECT_FALSE(reader.Finish().ok());
}

}  // namespace
}  // namespace platform
