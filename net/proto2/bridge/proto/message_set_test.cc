#include <string>

#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "net/proto2/bridge/proto/message_set.pb.h"

namespace {

// An unknown extension item survives a parse and a serialise in the message-set
// wire form: type id 15872052 with the three bytes 08 96 01 as its message.
TEST(MessageSetTest, KeepsItemsItDoesNotKnow) {
  const std::string item =
      std::string("\x0b\x10\xb4\xdc\xc8\x07\x1a\x03\x08\x96\x01\x0c", 12);
  proto2::bridge::MessageSet set;
  ASSERT_TRUE(set.ParseFromString(item));
  EXPECT_EQ(set.SerializeAsString(), item);
  EXPECT_TRUE(proto2::bridge::MessageSet::descriptor()
                  ->options()
                  .message_set_wire_format());
}

}  // namespace
