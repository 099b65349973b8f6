/*
 * Pins the wire bytes of the extension's status records. A field that is set explicitly is written
 * even when its value is zero or false. An enum number the schema does not list survives parsing
 * and writing unchanged. Empty input parses into an IP-geo-level request with no level set.
 */
#include <string>

#include "gtest/gtest.h"
#include "iPhone/Shared/Subscriptions/proto/date.pb.h"
#include "iPhone/Shared/Subscriptions/proto/zarn_data.pb.h"
#include "privacy/net/common/proto/zarn_options.pb.h"

namespace {

using subscriptions::zarn::proto::data::StatusData;
using subscriptions::zarn::proto::data::ToggleStatus;

TEST(RecordsTest, ExplicitPresenceWritesZeroValues) {
  StatusData started;
  started.set_zarnstatus(StatusData::Started);
  EXPECT_EQ(started.SerializeAsString(), std::string("\x08\x01", 2));

  StatusData stopped;
  stopped.set_zarnstatus(StatusData::StoppedWithError);
  stopped.set_zarnerror(StatusData::UnknownZarnError);
  // Setting the error to its zero-valued member still writes that field, next to the status.
  EXPECT_EQ(stopped.SerializeAsString(), std::string("\x08\x07\x18\x00", 4));

  StatusData offline;
  offline.set_hasnetwork(false);
  EXPECT_EQ(offline.SerializeAsString(), std::string("\x10\x00", 2));

  ToggleStatus off;
  off.set_zarntogglestatus(ToggleStatus::Off);
  EXPECT_EQ(off.SerializeAsString(), std::string("\x08\x02", 2));

  // A Date with nothing set writes no bytes at all.
  EXPECT_EQ(vantor::type::Date().SerializeAsString(), "");
}

TEST(RecordsTest, UnknownEnumValuesPassThrough) {
  StatusData status;
  // The status byte holds 42, which ZarnStatus does not define. Parsing still succeeds and keeps
  // the number, and writing gives back the same two bytes.
  ASSERT_TRUE(status.ParseFromString(std::string("\x08\x2a", 2)));
  EXPECT_EQ(static_cast<int>(status.zarnstatus()), 42);
  EXPECT_FALSE(StatusData::ZarnStatus_IsValid(status.zarnstatus()));
  EXPECT_EQ(status.SerializeAsString(), std::string("\x08\x2a", 2));
}

TEST(RecordsTest, EmptyBytesAreAnIpGeoLevelRequestWithoutLevel) {
  privacy::zarn::SetIpGeoLevelRequest request;
  // An empty string is a valid message in which every field is absent.
  ASSERT_TRUE(request.ParseFromString(""));
  EXPECT_FALSE(request.has_level());
}

}  // namespace
