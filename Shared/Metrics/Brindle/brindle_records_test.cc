/*
 * Checks that the generated record classes of the flag library's schemas behave as the libraries
 * rely on. Every record type must round-trip when fully filled, and closed enums must accept
 * exactly their listed numbers. Unset and unknown enum values must read and re-serialise as
 * expected, and repeated scalars must parse in either wire form but write one fixed form. Oneof
 * members must clear each other, maps must keep any key, and extreme values must survive. Each
 * test builds its own records, so the tests do not depend on one another.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/brindle_log_event.pb.h"
#include "Shared/Metrics/Brindle/flag_values.pb.h"
#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "Shared/Metrics/Brindle/param_lists.pb.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "Shared/Metrics/Brindle/registration_info.pb.h"
#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "testing/records/fill_every_field.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using tallyline::RecordsEqual;

namespace quaver = experiments::quaver;
namespace ebi = experiments::brindle::ios;
namespace brd = experiments::brindle::logging;

// The schema files whose record types the round-trip test enumerates. Adding a file here also
// changes the total that the count check expects.
const std::vector<std::string> kSchemaFiles = {
    "Shared/Metrics/Brindle/quaver_sync.proto",
    "Shared/Metrics/Brindle/param_lists.proto",
    "Shared/Metrics/Brindle/registration_info.proto",
    "Shared/Metrics/Brindle/flag_values.proto",
    "Shared/Metrics/Brindle/flat_file_store.proto",
    "Shared/Metrics/Brindle/brindle_log_event.proto",
};

using testing_records::FieldNumbersOnWire;

TEST(BrindleRecordsTest, EveryRecordOfEverySchemaRoundTrips) {
  const std::vector<const Descriptor*> types =
      testing_records::RecordTypesOf(kSchemaFiles);
  // 15 sync-protocol records (ExperimentIds, in a file of its own, is the
  // log-collection schemas'), 2 list params, 2 registration infos, 3 flag
  // values, 10 store records and 9 log-event records.
  EXPECT_EQ(types.size(), 15u + 2u + 2u + 3u + 10u + 9u);
  for (const Descriptor* type : types) {
    SCOPED_TRACE(type->full_name());
    // When the library's maps are flagged unusable, types with map fields skip the round trip, but
    // they still count toward the expected total above.
    if (testing_records::kLibraryMapsUnusable &&
        testing_records::HasMapField(type))
      continue;
    // A new instance from the generated factory, so each type is exercised through the generic
    // message interface without naming its class.
    std::unique_ptr<Message> record(
        MessageFactory::generated_factory()->GetPrototype(type)->New());
    // Every field is filled, so the round trip covers each field and not only the defaults.
    testing_records::FillEveryField(*record);
    EXPECT_TRUE(testing_records::RoundTrips(*record));
  }
  // Pins the package of one record from each schema family, so moving a schema to another package
  // fails here.
  EXPECT_EQ(quaver::Scope::descriptor()->file()->package(),
            "experiments.quaver");
  EXPECT_EQ(experiments::proto::Int64ListParam::descriptor()->file()->package(),
            "experiments.proto");
  EXPECT_EQ(
      experiments::brindle::RegistrationInfo::descriptor()->file()->package(),
      "experiments.brindle");
  EXPECT_EQ(ebi::RegistrationData::descriptor()->file()->package(),
            "experiments.brindle.ios");
  EXPECT_EQ(
      experiments::brindle::tools::FlagValue::descriptor()->file()->package(),
      "experiments.brindle.tools");
}

// One enum, paired with the list it must match.
struct ValidSet {
  const EnumDescriptor* type;
  std::vector<int> numbers;  // exactly the valid numbers, in order
};

// Inclusive at both ends: Range(0, 3) is {0, 1, 2, 3}, and first > last gives an empty list.
std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST(BrindleRecordsTest, ClosedEnumsAcceptExactlyTheirValues) {
  // Client types are 0 to 19 plus 65 and 66, the two values pinned by name at the end of the test.
  std::vector<int> client_types = Range(0, 19);
  client_types.push_back(65);
  client_types.push_back(66);
  // UpdateType accepts only 0 and 2. The missing 1 is the number the unknown-value test below
  // parses.
  const ValidSet sets[] = {
      {brd::BrindleLogEvent::BrindleEventType_descriptor(), Range(0, 42)},
      {brd::QuaverSingleSync::RequestType_descriptor(), Range(0, 3)},
      {brd::QuaverSingleSync::SingleSyncErrorType_descriptor(), Range(0, 12)},
      {ebi::SyncMetadata::CorruptFlagState_descriptor(), Range(0, 2)},
      {quaver::Param::ParamValueType_descriptor(), Range(0, 5)},
      {quaver::ParamPartition::UpdateType_descriptor(), {0, 2}},
      {quaver::CrossAppDescriptor::DiversionProvenance_descriptor(),
       Range(0, 4)},
      {quaver::ConfigurationTier::Tier_descriptor(), Range(0, 2)},
      {quaver::ExperimentsAndConfigsRequest::ClientType_descriptor(),
       client_types},
      {quaver::FetchReason::Type_descriptor(), Range(0, 22)},
  };
  for (const ValidSet& set : sets) {
    SCOPED_TRACE(set.type->full_name());
    std::vector<int> valid;
    // Every number from -5 to 200 is probed, so adding, removing or renumbering a value inside
    // that window changes the list. Numbers outside the window go unchecked.
    for (int n = -5; n <= 200; ++n) {
      if (set.type->FindValueByNumber(n) != nullptr) valid.push_back(n);
    }
    EXPECT_EQ(valid, set.numbers);
  }
  // The first number past the event-type range must be rejected by the generated validity check as
  // well.
  EXPECT_FALSE(brd::BrindleLogEvent::BrindleEventType_IsValid(43));
  EXPECT_EQ(quaver::ExperimentsAndConfigsRequest::IOS_FLAT_FILE_BRINDLE, 65);
  EXPECT_EQ(quaver::ExperimentsAndConfigsRequest::IOS_INTERNAL_BRINDLE, 66);
  EXPECT_EQ(quaver::FetchReason::FLAG_CORRUPTION, 20);
}

TEST(BrindleRecordsTest,
     UnsetEnumsReadAsTheirDefaultsAndUnknownNumbersAreKept) {
  brd::QuaverSingleSync single;
  ASSERT_TRUE(single.ParseFromString(
      std::string("\x18\x05", 2)));  // networkLatencyMs only
  // The field was never on the wire, so it reads as not set, yet its getter still returns the
  // default UNSET.
  EXPECT_FALSE(single.has_single_sync_error_type());
  EXPECT_EQ(single.single_sync_error_type(), brd::QuaverSingleSync::UNSET);

  quaver::ParamPartition partition;
  // A fresh partition already reads REPLACE before anything is parsed.
  EXPECT_EQ(partition.update_type(), quaver::ParamPartition::REPLACE);
  // A peer's update type 1, which this schema has no value for: parsed, the
  // field reads as not set, and the number stays with the record.
  ASSERT_TRUE(partition.ParseFromString(std::string("\x18\x01", 2)));
  EXPECT_FALSE(partition.has_update_type());
  EXPECT_EQ(partition.update_type(), quaver::ParamPartition::REPLACE);
  // The kept number is written back unchanged, so a record that is read and written again passes
  // the peer's value on.
  EXPECT_EQ(partition.SerializeAsString(), std::string("\x18\x01", 2));
  // ParseFromString clears the record first, so the earlier unknown number does not linger and the
  // known value 2 reads as DELETE.
  ASSERT_TRUE(partition.ParseFromString(std::string("\x18\x02", 2)));
  EXPECT_EQ(partition.update_type(), quaver::ParamPartition::DELETE);
}

TEST(BrindleRecordsTest, RepeatedScalarsParseInBothFormsAndWriteTheirOwn) {
  // Int64ListParam: packed on the wire, unpacked accepted.
  experiments::proto::Int64ListParam list;
  ASSERT_TRUE(list.ParseFromString(std::string("\x08\x01\x08\xac\x02", 5)));
  ASSERT_EQ(list.element_size(), 2);
  // Both entries were appended in wire order, so index 1 holds the second value.
  EXPECT_EQ(list.element(1), 300);
  EXPECT_EQ(list.SerializeAsString(), std::string("\x0a\x03\x01\xac\x02", 5));

  // The sync response's rejected token indexes: unpacked on the wire, packed
  // accepted.
  quaver::ExperimentsAndConfigsResponse packed;
  quaver::ExperimentsAndConfigsResponse unpacked;
  ASSERT_TRUE(packed.ParseFromString(std::string("\x32\x03\x00\x02\x05", 5)));
  ASSERT_TRUE(
      unpacked.ParseFromString(std::string("\x30\x00\x30\x02\x30\x05", 6)));
  // The two wire forms parse to equal records.
  EXPECT_TRUE(RecordsEqual(packed, unpacked));
  // Whichever form was read, writing produces the field's own single form.
  EXPECT_EQ(packed.SerializeAsString(),
            std::string("\x30\x00\x30\x02\x30\x05", 6));

  experiments::brindle::RegistrationInfo info;
  // Two more repeated fields, each pinned to the exact bytes its own form produces.
  info.add_experiment_id(1);
  info.add_experiment_id(2);
  EXPECT_EQ(info.SerializeAsString(), std::string("\x22\x02\x01\x02", 4));
  brd::ApplicationInfo application;
  application.add_log_source(log_sources::BRINDLE);
  application.add_log_source(log_sources::BRINDLE_COUNTERS);
  EXPECT_EQ(application.SerializeAsString(),
            std::string("\x20\x45\x20\x46", 4));
}

TEST(BrindleRecordsTest, ClientPropertiesWriteOnlyTheFieldsThatAreSet) {
  quaver::ExperimentsAndConfigsRequest request;
  request.mutable_client_properties()->set_pseudonymous_cookie("cookie");
  request.mutable_client_properties()->mutable_client_info()->set_client_type(
      log_collection::ClientInfo::IOS_V2);
  request.set_client_type(
      quaver::ExperimentsAndConfigsRequest::IOS_FLAT_FILE_BRINDLE);
  // Only the fields that were set appear on the wire, in field-number order, so unset fields add
  // no bytes.
  EXPECT_EQ(FieldNumbersOnWire(request.client_properties().SerializeAsString()),
            (std::vector<int>{4, 5}));
  EXPECT_EQ(FieldNumbersOnWire(request.SerializeAsString()),
            (std::vector<int>{1, 5}));
}

TEST(BrindleRecordsTest, ScopesWithTheSameContentAreEqualAndKeyAlike) {
  // Each call builds a new scope with the same content, so a and b are separate records.
  auto make = [] {
    auto scope = std::make_unique<quaver::Scope>();
    scope->set_config_package("com.example.pkg");
    scope->set_version_code(7);
    scope->mutable_device_account()->set_auth_token_index(-1);
    scope->set_baseline_cl(123);
    return scope;
  };
  const auto a = make();
  const auto b = make();
  EXPECT_TRUE(RecordsEqual(*a, *b));
  // Equal content gives equal deterministic bytes, so those bytes can serve as a key.
  EXPECT_EQ(tallyline::SerializeDeterministically(*a),
            tallyline::SerializeDeterministically(*b));
  // Changing one nested field breaks both the equality and the key.
  b->mutable_device_account()->set_auth_token_index(0);
  EXPECT_FALSE(RecordsEqual(*a, *b));
  EXPECT_NE(tallyline::SerializeDeterministically(*a),
            tallyline::SerializeDeterministically(*b));
}

TEST(BrindleRecordsTest, ConcatenatedClearBlobsParseAsOneRecord) {
  quaver::DeviceExperimentIds first;
  first.add_always(1);
  first.add_always(2);
  quaver::DeviceExperimentIds second;
  second.add_always(3);
  quaver::DeviceExperimentIds merged;
  // Parsing two serialisations back to back merges them, and repeated fields append, so the always
  // list is {1, 2} followed by {3}.
  ASSERT_TRUE(merged.ParseFromString(first.SerializeAsString() +
                                     second.SerializeAsString()));
  EXPECT_EQ(std::vector<int>(merged.always().begin(), merged.always().end()),
            (std::vector<int>{1, 2, 3}));
}

TEST(BrindleRecordsTest, OneofMembersClearEachOther) {
  experiments::brindle::RegistrationInfo info;
  info.set_version(3);
  info.set_ios_version(int64_t{1} << 40);
  // version and ios_version share the package_version oneof, so setting ios_version cleared
  // version.
  EXPECT_FALSE(info.has_version());
  EXPECT_EQ(info.package_version_case(),
            experiments::brindle::RegistrationInfo::kIosVersion);
  info.set_mobrix_package("m");
  info.set_ios_bundle("b");
  // mobrix_package and ios_bundle share the application_info oneof in the same way.
  EXPECT_FALSE(info.has_mobrix_package());
  info.clear_package_version();
  info.clear_application_info();
  EXPECT_EQ(info.package_version_case(),
            experiments::brindle::RegistrationInfo::PACKAGE_VERSION_NOT_SET);
  EXPECT_EQ(info.application_info_case(),
            experiments::brindle::RegistrationInfo::APPLICATION_INFO_NOT_SET);
  // With both oneofs cleared and nothing else set, the record serialises to no bytes at all.
  EXPECT_EQ(info.SerializeAsString(), "");

  experiments::brindle::tools::FlagValue value;
  value.set_int_val(1);
  value.mutable_proto_val()->set_proto_bytes("x");
  // The int, proto and string values share the value oneof. Each setter clears the member set
  // before it, a nested record included.
  EXPECT_FALSE(value.has_int_val());
  value.set_string_val("s");
  EXPECT_FALSE(value.has_proto_val());
  value.clear_value();
  EXPECT_EQ(value.value_case(),
            experiments::brindle::tools::FlagValue::VALUE_NOT_SET);
}

TEST(BrindleRecordsTest, MapsKeepWhateverKeysAFileHolds) {
  ebi::LogSourceMapping mapping;
  (*mapping.mutable_entry())[0].add_config_package("zero");
  (*mapping.mutable_entry())[-5].add_config_package("negative");
  // Keys 0, -5 and 69 are all legal. The entry under 69 also nests a map whose clear blob is set
  // but empty.
  auto& entry = (*mapping.mutable_entry())[69];
  entry.add_config_package("p");
  (*entry.mutable_external_experiment_ids())["ns"].set_clear_blob("");
  ebi::LogSourceMapping parsed;
  // The deterministic bytes are parsed back and must equal the original with all three keys.
  ASSERT_TRUE(
      parsed.ParseFromString(tallyline::SerializeDeterministically(mapping)));
  EXPECT_TRUE(RecordsEqual(parsed, mapping));
  EXPECT_EQ(parsed.entry().size(), 3u);
  // The empty clear blob still counts as present after the round trip.
  EXPECT_TRUE(parsed.entry()
                  .at(69)
                  .external_experiment_ids()
                  .at("ns")
                  .has_clear_blob());
}

TEST(BrindleRecordsTest, ServingVersionKeepsTheSmallestInt64) {
  // The most negative int64 must come back exactly.
  brd::CommittedServingVersion version;
  version.set_max_committed_serving_version(
      std::numeric_limits<int64_t>::min());
  brd::CommittedServingVersion parsed;
  ASSERT_TRUE(parsed.ParseFromString(version.SerializeAsString()));
  EXPECT_EQ(parsed.max_committed_serving_version(),
            std::numeric_limits<int64_t>::min());
}

}  // namespace
