// Wire bytes of the client-log and flag-library records, checked against an
// independent encoder. Every row's hex was made by protoc from the row's text,
// with the schema file named in the row, from the checkout's root:
//
//   printf '%s' '<text>' | protoc --encode=<type> -I. -I/usr/include <schema> | xxd -p
//
// The test builds the same record from the same text, serialises it with the
// generated code and compares bytes both ways: serialising the record gives the
// hex, and parsing the hex gives the record.

#include <memory>
#include <string>

#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "Shared/Metrics/Brindle/param_lists.pb.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "Shared/Metrics/Tallyline/log_event.pb.h"
#include "Shared/Metrics/Tallyline/log_store.pb.h"
#include "Shared/Metrics/Tallyline/qos_tier.pb.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "absl/strings/escaping.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

struct KnownAnswer {
  const char* type;    // full record name
  const char* schema;  // schema file given to protoc
  const char* text;    // the record in text form, as given to protoc
  const char* hex;     // protoc's output
};

const KnownAnswer kKnownAnswers[] = {
    // An event as the writer makes it; the offset is written even when it is 0.
    {"log_collection.LogEvent", "Shared/Metrics/Tallyline/log_event.proto",
     "event_time_ms: 1 timezone_offset_seconds: 0 event_uptime_ms: 2",
     "08017800880102"},
    // The offset is zig-zag encoded.
    {"log_collection.LogEvent", "Shared/Metrics/Tallyline/log_event.proto",
     "timezone_offset_seconds: 3600", "78a038"},
    // Time, uptime, offset, experiment ids and boot count: fields 1, 15, 16, 17
    // and 22, in that order.
    {"log_collection.LogEvent", "Shared/Metrics/Tallyline/log_event.proto",
     "event_time_ms: 1 timezone_offset_seconds: -3600 experiment_ids { "
     "users_match: true } event_uptime_ms: 2 "
     "boot_count: 3",
     "0801789f388201021801880102b00103"},
    // The unknown log source, -1, takes a 10-byte varint.
    {"log_collection.QosTierConfiguration",
     "Shared/Metrics/Tallyline/qos_tier.proto", "log_source: UNKNOWN",
     "18ffffffffffffffffff01"},
    {"tallyline.ios.LogContext", "Shared/Metrics/Tallyline/log_store.proto",
     "log_source: UNKNOWN", "10ffffffffffffffffff01"},
    {"experiments.quaver.Param", "Shared/Metrics/Brindle/quaver_sync.proto",
     "name: \"a\" int_value: 5 value_type: INT_VALUE", "0a016110054801"},
    {"experiments.quaver.Param", "Shared/Metrics/Brindle/quaver_sync.proto",
     "name: \"b\" string_value: \"x\" value_type: STRING_VALUE",
     "0a01622a01784804"},
    {"experiments.quaver.ExperimentIds",
     "Shared/Metrics/Tallyline/experiment_ids.proto",
     "encrypted_blob: \"t1\" users_match: true", "120274311801"},
    {"experiments.quaver.ExperimentIds",
     "Shared/Metrics/Tallyline/experiment_ids.proto",
     "clear_blob: \"\\x18\\x01\\x18\\x02\" encrypted_blob: \"t1\" users_match: "
     "true",
     "0a0418011802120274311801"},
    // A clear blob that is present but empty is written.
    {"experiments.quaver.ExperimentIds",
     "Shared/Metrics/Tallyline/experiment_ids.proto", "clear_blob: \"\"",
     "0a00"},
    // Repeated scalars of the sync protocol are written unpacked.
    {"experiments.quaver.DeviceExperimentIds",
     "Shared/Metrics/Brindle/quaver_sync.proto", "always: 1 always: 2",
     "18011802"},
    // List values of flags are written packed.
    {"experiments.proto.Int64ListParam",
     "Shared/Metrics/Brindle/param_lists.proto", "element: 1 element: 300",
     "0a0301ac02"},
    {"experiments.proto.Int64ListParam",
     "Shared/Metrics/Brindle/param_lists.proto", "element: -1",
     "0a0affffffffffffffffff01"},
    {"experiments.brindle.ios.BreakableLockData",
     "Shared/Metrics/Brindle/flat_file_store.proto",
     "lock_uptime_milliseconds: 600000", "08c0cf24"},
    // The baseline is a little-endian sfixed64; a negative int32 is a 10-byte
    // varint.
    {"experiments.quaver.Scope", "Shared/Metrics/Brindle/quaver_sync.proto",
     "config_package: \"p\" version_code: 1 device_account { auth_token_index: "
     "-1 } baseline_cl: 123",
     "0a017010011a0b08ffffffffffffffffff01217b00000000000000"},
};

class KnownAnswerTest : public testing::TestWithParam<KnownAnswer> {};

TEST_P(KnownAnswerTest, SerialisesToProtocBytesAndParsesBack) {
  const KnownAnswer& row = GetParam();
  const auto* type =
      DescriptorPool::generated_pool()->FindMessageTypeByName(row.type);
  ASSERT_NE(type, nullptr) << row.type;
  EXPECT_EQ(type->file()->name(), row.schema);

  std::unique_ptr<Message> record(
      MessageFactory::generated_factory()->GetPrototype(type)->New());
  ASSERT_TRUE(
      google::protobuf::TextFormat::ParseFromString(row.text, record.get()))
      << row.text;
  EXPECT_EQ(absl::BytesToHexString(record->SerializeAsString()), row.hex)
      << row.text;

  std::unique_ptr<Message> parsed(record->New());
  ASSERT_TRUE(parsed->ParseFromString(absl::HexStringToBytes(row.hex)));
  EXPECT_TRUE(tallyline::RecordsEqual(*record, *parsed))
      << parsed->ShortDebugString();
}

INSTANTIATE_TEST_SUITE_P(Records, KnownAnswerTest,
                         testing::ValuesIn(kKnownAnswers),
                         [](const testing::TestParamInfo<KnownAnswer>& info) {
                           std::string name = std::to_string(info.index) + "_" +
                                              info.param.type;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

// The same vectors, built with the generated setters as the libraries build
// them.
TEST(KnownAnswerTest, GeneratedSettersMakeTheSameBytes) {
  log_collection::LogEvent event;
  event.set_event_time_ms(1);
  event.set_timezone_offset_seconds(0);
  event.set_event_uptime_ms(2);
  EXPECT_EQ(absl::BytesToHexString(event.SerializeAsString()),
            "08017800880102");

  experiments::quaver::DeviceExperimentIds clear;
  clear.add_always(1);
  clear.add_always(2);
  experiments::quaver::ExperimentIds ids;
  ids.set_clear_blob(clear.SerializeAsString());
  ids.add_encrypted_blob("t1");
  ids.set_users_match(true);
  EXPECT_EQ(absl::Base64Escape(ids.SerializeAsString()), "CgQYARgCEgJ0MRgB");
  ids.clear_clear_blob();
  EXPECT_EQ(absl::Base64Escape(ids.SerializeAsString()), "EgJ0MRgB");

  experiments::quaver::Scope scope;
  scope.set_config_package("p");
  scope.set_version_code(1);
  scope.mutable_device_account()->set_auth_token_index(-1);
  scope.set_baseline_cl(123);
  EXPECT_EQ(absl::BytesToHexString(scope.SerializeAsString()),
            "0a017010011a0b08ffffffffffffffffff01217b00000000000000");
}

}  // namespace
