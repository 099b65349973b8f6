/*
 * Checks that the generated protobuf records of the log-collection schemas behave the way their
 * readers and writers rely on. Each record type must round-trip both filled and empty. Package
 * names and enum numbers must stay fixed, non-zero defaults must read back without being written,
 * and presence must be explicit. Closed enums must refuse numbers outside their ranges, and
 * unknown fields, extension ranges and packing must hold on the wire. The schema list drives the
 * one descriptor-based test; the other tests use the generated classes directly and compare bytes
 * or use tallyline::RecordsEqual and the testing_records wire helpers.
 */
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/client_info.pb.h"
#include "Shared/Metrics/Tallyline/experiment_ids.pb.h"
#include "Shared/Metrics/Tallyline/ios_accessibility_state.pb.h"
#include "Shared/Metrics/Tallyline/log_event.pb.h"
#include "Shared/Metrics/Tallyline/log_request.pb.h"
#include "Shared/Metrics/Tallyline/log_response.pb.h"
#include "Shared/Metrics/Tallyline/log_source.pb.h"
#include "Shared/Metrics/Tallyline/log_store.pb.h"
#include "Shared/Metrics/Tallyline/metalog.pb.h"
#include "Shared/Metrics/Tallyline/qos_tier.pb.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "testing/records/fill_every_field.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// The round-trip test expects 21 record types counted over these files, so changing this list, or
// the messages of any listed schema, means changing that count too.
const std::vector<std::string> kSchemaFiles = {
    "Shared/Metrics/Tallyline/log_source.proto",
    "Shared/Metrics/Tallyline/experiment_ids.proto",
    "Shared/Metrics/Tallyline/ios_accessibility_state.proto",
    "Shared/Metrics/Tallyline/client_info.proto",
    "Shared/Metrics/Tallyline/log_event.proto",
    "Shared/Metrics/Tallyline/qos_tier.proto",
    "Shared/Metrics/Tallyline/log_request.proto",
    "Shared/Metrics/Tallyline/log_response.proto",
    "Shared/Metrics/Tallyline/metalog.proto",
    "Shared/Metrics/Tallyline/log_sampling_rules.proto",
    "Shared/Metrics/Tallyline/log_store.proto",
};

using testing_records::FieldNumbersOnWire;

// A fresh instance of each type comes from its generated prototype. FillEveryField sets every
// field before RoundTrips checks it, and a second, empty instance of the same type is checked as
// well.
TEST(TallylineRecordsTest, EveryRecordOfEverySchemaRoundTrips) {
  const std::vector<const Descriptor*> types =
      testing_records::RecordTypesOf(kSchemaFiles);
  EXPECT_EQ(types.size(),
            21u);  // every record the log-collection schemas declare
  for (const Descriptor* type : types) {
    SCOPED_TRACE(type->full_name());
    std::unique_ptr<Message> record(
        MessageFactory::generated_factory()->GetPrototype(type)->New());
    testing_records::FillEveryField(*record);
    EXPECT_TRUE(testing_records::RoundTrips(*record));
    // An empty record round-trips too, and writes nothing.
    std::unique_ptr<Message> empty(record->New());
    EXPECT_TRUE(testing_records::RoundTrips(*empty));
    // An empty record writing zero bytes means no field is written until it is set, not even one
    // with a non-zero default.
    EXPECT_EQ(empty->ByteSizeLong(), 0u);
  }
}

// Pins the full names of these records by package, and pins that the experiment-ids file declares
// a single message.
TEST(TallylineRecordsTest, PackagesAreTheOnesReadersExpect) {
  EXPECT_EQ(tallyline::ios::BootCount::descriptor()->full_name(),
            "tallyline.ios.BootCount");
  EXPECT_EQ(tallyline::ios::LogContext::descriptor()->full_name(),
            "tallyline.ios.LogContext");
  EXPECT_EQ(tallyline::ios::UploaderState::descriptor()->full_name(),
            "tallyline.ios.UploaderState");
  EXPECT_EQ(experiments::quaver::ExperimentIds::descriptor()->full_name(),
            "experiments.quaver.ExperimentIds");
  EXPECT_EQ(experiments::quaver::ExperimentIds::descriptor()
                ->file()
                ->message_type_count(),
            1);
}

// A fresh record's getters return the declared defaults (-1, 180000, UNKNOWN or DEFAULT), yet
// nothing is serialised, because presence rather than value decides what is written.
TEST(TallylineRecordsTest, DefaultsReadWithoutBeingSetAndAreNotWritten) {
  log_collection::LogResponse response;
  EXPECT_EQ(response.next_request_wait_millis(), -1);
  log_collection::LogEvent event;
  EXPECT_EQ(event.timezone_offset_seconds(), 180000);
  tallyline::ios::LogContext context;
  EXPECT_EQ(context.log_source(), log_sources::UNKNOWN);
  log_collection::LogRequest request;
  EXPECT_EQ(request.log_source(), log_sources::UNKNOWN);
  EXPECT_EQ(request.qos_tier(), log_collection::QosTierConfiguration::DEFAULT);
  log_collection::QosTierConfiguration tier;
  EXPECT_EQ(tier.log_source(), log_sources::UNKNOWN);
  log_collection::MetalogCounterDimensions dimensions;
  EXPECT_EQ(dimensions.log_source(), log_sources::UNKNOWN);
  for (const Message* record : std::vector<const Message*>{
           &response, &event, &context, &request, &tier, &dimensions}) {
    EXPECT_EQ(record->SerializeAsString(), "") << record->GetTypeName();
  }

  // Read from bytes without the field, the default holds as well.
  ASSERT_TRUE(event.ParseFromString(std::string("\x08\x01", 2)));
  EXPECT_FALSE(event.has_timezone_offset_seconds());
  EXPECT_EQ(event.timezone_offset_seconds(), 180000);
  ASSERT_TRUE(response.ParseFromString(std::string("\x1a\x00", 2)));
  EXPECT_EQ(response.next_request_wait_millis(), -1);

  // Set to the type's zero, a field is present and written.
  event.Clear();
  // Zero is not this field's default, and setting it marks the field present, so it is written
  // even though it is the integer's zero value.
  event.set_timezone_offset_seconds(0);
  EXPECT_EQ(event.SerializeAsString(), std::string("\x78\x00", 2));
}

// Fields come out in ascending field number whatever order the setters ran in. Five fields are
// set, and FieldNumbersOnWire reports numbers in wire order, so the expected vector is sorted.
TEST(TallylineRecordsTest, AnEventWritesItsFieldsInNumberOrder) {
  log_collection::LogEvent event;
  // Set in an order unlike the numbers, as the event builder may.
  event.set_boot_count(4);
  event.mutable_experiment_ids()->add_encrypted_blob("t");
  event.set_event_uptime_ms(2);
  event.set_timezone_offset_seconds(3600);
  event.set_event_time_ms(1);
  EXPECT_EQ(FieldNumbersOnWire(event.SerializeAsString()),
            (std::vector<int>{1, 15, 16, 17, 22}));
}

// QosTier is a closed enum, so 7, which is outside its declared numbers, does not reach the field.
// Parsing still succeeds, the field reads as absent with the DEFAULT value, and the varint is kept
// as the one unknown field under number 2; 5 is a declared log source and is stored normally.
TEST(TallylineRecordsTest, AnOutOfRangeQosTierIsKeptAsAnUnknownField) {
  // qosTier 7, then logSource 5.
  const std::string bytes("\x10\x07\x18\x05", 4);
  log_collection::QosTierConfiguration tier;
  ASSERT_TRUE(tier.ParseFromString(bytes));
  EXPECT_FALSE(tier.has_qos_tier());
  EXPECT_EQ(tier.qos_tier(), log_collection::QosTierConfiguration::DEFAULT);
  EXPECT_EQ(tier.log_source(), log_sources::LOG_SOURCE_5);
  const auto& unknown = tier.GetReflection()->GetUnknownFields(tier);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 2);
  EXPECT_EQ(unknown.field(0).varint(), 7u);
  // Written again, the tier survives (after the known fields).
  EXPECT_EQ(tier.SerializeAsString(), std::string("\x18\x05\x10\x07", 4));
  // Parsing the re-serialised bytes into a second record and comparing with RecordsEqual shows
  // that the kept tier survives another trip.
  log_collection::QosTierConfiguration again;
  ASSERT_TRUE(again.ParseFromString(tier.SerializeAsString()));
  EXPECT_TRUE(tallyline::RecordsEqual(tier, again));
}

struct EnumRange {
  const google::protobuf::EnumDescriptor* type;
  int first;
  int last;
};

// For each enum, every number from first to last must name a value and the two neighbours must
// not; for QosTier, 0 to 4 are found while -1 and 5 are not. The IsValid calls afterwards check
// that the generated validity functions agree with the descriptors at the LogSource edges and just
// past the end of ClientType.
TEST(TallylineRecordsTest, ClosedEnumsAcceptExactlyTheirRanges) {
  // Every number from the first to the last is valid, with no gaps; the
  // neighbours are not.
  const EnumRange ranges[] = {
      {log_sources::LogSource_descriptor(), -1, 2182},
      {log_collection::ClientInfo::ClientType_descriptor(), 0, 35},
      {log_collection::QosTierConfiguration::QosTier_descriptor(), 0, 4},
      {log_collection::LogResponseDetails::ResponseAction_descriptor(), 0, 2},
      {log_collection::IosAccessibilityState::ContentSizeCategory_descriptor(),
       0, 12},
  };
  for (const EnumRange& range : ranges) {
    SCOPED_TRACE(range.type->full_name());
    for (int n = range.first; n <= range.last; ++n) {
      ASSERT_NE(range.type->FindValueByNumber(n), nullptr) << n;
    }
    EXPECT_EQ(range.type->FindValueByNumber(range.first - 1), nullptr);
    EXPECT_EQ(range.type->FindValueByNumber(range.last + 1), nullptr);
  }
  EXPECT_TRUE(log_sources::LogSource_IsValid(-1));
  EXPECT_TRUE(log_sources::LogSource_IsValid(2182));
  EXPECT_FALSE(log_sources::LogSource_IsValid(2183));
  EXPECT_FALSE(log_sources::LogSource_IsValid(-2));
  EXPECT_FALSE(log_collection::ClientInfo::ClientType_IsValid(36));
}

// These numbers are what travels on the wire, so they are pinned. CLIENT_LOGGING_PROD and
// CLIENT_LOGGING_DEMO share 327, so LogSource carries aliases.
TEST(TallylineRecordsTest, NamedLogSourcesAndClientTypesHaveTheirNumbers) {
  EXPECT_EQ(log_sources::BRINDLE, 69);
  EXPECT_EQ(log_sources::BRINDLE_COUNTERS, 70);
  EXPECT_EQ(log_sources::METALOG_COUNTERS, 103);
  EXPECT_EQ(log_sources::CLIENT_LOGGING_PROD, 327);
  EXPECT_EQ(log_sources::CLIENT_LOGGING_DEMO, 327);
  EXPECT_EQ(log_sources::BATCHED_LOG_REQUEST, 357);
  EXPECT_EQ(log_collection::ClientInfo::DESKTOP, 2);
  EXPECT_EQ(log_collection::ClientInfo::IOS_V2, 10);
  // A host's own source, given as a number, reaches the field.
  tallyline::ios::LogContext context;
  // 1999 lies inside LogSource's range, so after the round trip it is stored in the field rather
  // than kept among the unknown fields.
  ASSERT_TRUE(log_sources::LogSource_IsValid(1999));
  context.set_log_source(static_cast<log_sources::LogSource>(1999));
  tallyline::ios::LogContext parsed;
  ASSERT_TRUE(parsed.ParseFromString(context.SerializeAsString()));
  EXPECT_EQ(parsed.log_source(), 1999);
  EXPECT_TRUE(parsed.GetReflection()->GetUnknownFields(parsed).empty());
}

// Tier presence in LogContext is explicit: contexts without a tier, with tier 0 and with tier 2
// give three different byte strings, and RecordsEqual tells absent from zero. The parsed tier-2
// copy equals the original and re-serialises identically.
TEST(TallylineRecordsTest,
     ContextsThatDifferOnlyInTheirTierSerialiseDifferently) {
  tallyline::ios::LogContext context;
  context.set_obfuscated_ambrel_id("");
  context.set_log_source(log_sources::LOG_SOURCE_42);
  context.mutable_client_info()->set_client_type(
      log_collection::ClientInfo::IOS_V2);
  context.set_is_anonymous(false);

  tallyline::ios::LogContext absent_tier = context;
  tallyline::ios::LogContext tier0 = context;
  tier0.set_qos_tier(0);
  tallyline::ios::LogContext tier2 = context;
  tier2.set_qos_tier(2);
  EXPECT_NE(absent_tier.SerializeAsString(), tier0.SerializeAsString());
  EXPECT_NE(tier0.SerializeAsString(), tier2.SerializeAsString());
  EXPECT_FALSE(tallyline::RecordsEqual(absent_tier, tier0));

  tallyline::ios::LogContext parsed;
  ASSERT_TRUE(parsed.ParseFromString(tier2.SerializeAsString()));
  EXPECT_TRUE(tallyline::RecordsEqual(parsed, tier2));
  EXPECT_EQ(parsed.SerializeAsString(), tier2.SerializeAsString());
}

// The descriptor lacks field 9. The parsed bytes hold one field the type lacks and one it
// declares, so the declared one reads back as 2 and the other becomes the only unknown field.
TEST(TallylineRecordsTest, UploaderStateHasNoFieldNine) {
  EXPECT_EQ(tallyline::ios::UploaderState::descriptor()->FindFieldByNumber(9),
            nullptr);
  tallyline::ios::UploaderState state;
  ASSERT_TRUE(state.ParseFromString(std::string("\x48\x01\x50\x02", 4)));
  EXPECT_EQ(state.collect_for_debug_start_time_milliseconds(), 2);
  EXPECT_EQ(state.GetReflection()->GetUnknownFields(state).field_count(), 1);
}

// The clear blob has explicit presence, so the empty string makes it present and serialised, and
// the parsed copy reports it present as well.
TEST(TallylineRecordsTest, AnEmptyClearBlobIsPresentAndWritten) {
  experiments::quaver::ExperimentIds ids;
  ids.set_clear_blob("");
  EXPECT_TRUE(ids.has_clear_blob());
  EXPECT_EQ(ids.SerializeAsString(), std::string("\x0a\x00", 2));
  experiments::quaver::ExperimentIds parsed;
  ASSERT_TRUE(parsed.ParseFromString(ids.SerializeAsString()));
  EXPECT_TRUE(parsed.has_clear_blob());
}

// Fields the schema does not declare, at the top level and inside the nested network info, are
// kept as unknown fields and written back. As a result the parsed event equals the original and
// re-serialises to identical bytes; 31 and 1000 are numbers inside LogEvent's extension ranges.
TEST(TallylineRecordsTest, EventsKeepExtensionsAndNetworkInfoTheyDoNotKnow) {
  // A field at the extension number 31, one at 1000, and a network description
  // with a field of its own.
  log_collection::LogEvent event;
  event.set_event_time_ms(1);
  auto* unknown = event.GetReflection()->MutableUnknownFields(&event);
  unknown->AddVarint(31, 9);
  unknown->AddLengthDelimited(1000, "x");
  event.mutable_network_connection_info()
      ->GetReflection()
      ->MutableUnknownFields(event.mutable_network_connection_info())
      ->AddVarint(1, 3);
  log_collection::LogEvent parsed;
  ASSERT_TRUE(parsed.ParseFromString(event.SerializeAsString()));
  EXPECT_TRUE(tallyline::RecordsEqual(parsed, event));
  EXPECT_EQ(parsed.SerializeAsString(), event.SerializeAsString());

  // Extension ranges differ by record. LogEvent's reach 536870911, the largest field number
  // protobuf allows, but leave out 33; LogRequest's include 17 and 1000; LogResponse's include
  // 1000 but not 999.
  const Descriptor* type = log_collection::LogEvent::descriptor();
  EXPECT_TRUE(type->IsExtensionNumber(31));
  EXPECT_TRUE(type->IsExtensionNumber(1000));
  EXPECT_TRUE(type->IsExtensionNumber(536870911));
  EXPECT_FALSE(type->IsExtensionNumber(33));
  EXPECT_TRUE(log_collection::LogRequest::descriptor()->IsExtensionNumber(17));
  EXPECT_TRUE(
      log_collection::LogRequest::descriptor()->IsExtensionNumber(1000));
  EXPECT_FALSE(
      log_collection::LogResponse::descriptor()->IsExtensionNumber(999));
  EXPECT_TRUE(
      log_collection::LogResponse::descriptor()->IsExtensionNumber(1000));
}

// generic_dimensions is packed, so both values share one length-delimited entry under a single
// tag, while test_code repeats its tag before each value. The Clear between the two halves keeps
// the first field out of the second encoding.
TEST(TallylineRecordsTest, GenericDimensionsArePackedAndTestCodesAreNot) {
  log_collection::LogEvent event;
  event.add_generic_dimensions(1);
  event.add_generic_dimensions(2);
  EXPECT_EQ(event.SerializeAsString(), std::string("\xda\x01\x02\x01\x02", 5));
  event.Clear();
  event.add_test_code(1);
  event.add_test_code(2);
  EXPECT_EQ(event.SerializeAsString(),
            std::string("\xa0\x01\x01\xa0\x01\x02", 6));
}

}  // namespace
