/*
 * Exercises the generated record types of the logging and annotation schemas through the protobuf
 * runtime. Every record is filled and round-tripped, and the tests cover fields with -1 or "*"
 * defaults, oneof groups, required fields, and the exact number sets of enums. They also check
 * that rejected enum numbers are kept as unknown fields, and that the visual-element message's
 * extension ranges carry extensions and unknown fields through a round trip.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "logs/proto/ancestry_visual_element.pb.h"
#include "logs/proto/click_tracking_cgi.pb.h"
#include "logs/proto/data_element.pb.h"
#include "logs/proto/eventid.pb.h"
#include "logs/proto/feature_offset_identifier.pb.h"
#include "logs/proto/graft.pb.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "logs/proto/subscriptions_client_event_type.pb.h"
#include "logs/proto/subscriptions_page.pb.h"
#include "logs/proto/tag_options.pb.h"
#include "logs/proto/tree_ref.pb.h"
#include "logs/proto/user_action_enum.pb.h"
#include "logs/proto/visual_element_lite.pb.h"
#include "logs/proto/visual_element_offset_identifier.pb.h"
#include "storage/datapol/annotations/proto/retention_annotations.pb.h"
#include "storage/datapol/annotations/proto/semantic_annotations.pb.h"
#include "testing/records/fill_every_field.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// The schema files whose message types the first test collects and fills.
const std::vector<std::string> kSchemaFiles = {
    "logs/proto/eventid.proto",
    "logs/proto/visual_element_offset_identifier.proto",
    "logs/proto/click_tracking_cgi.proto",
    "logs/proto/client_interaction_metadata.proto",
    "logs/proto/graft.proto",
    "logs/proto/data_element.proto",
    "logs/proto/feature_offset_identifier.proto",
    "logs/proto/tree_ref.proto",
    "logs/proto/user_action_enum.proto",
    "logs/proto/ancestry_visual_element.proto",
    "logs/proto/tag_options.proto",
    "logs/proto/visual_element_lite.proto",
    "logs/proto/subscriptions_page.proto",
    "logs/proto/subscriptions_client_event_type.proto",
    // The annotation schemas the visual-element records go with.
    "storage/datapol/annotations/proto/retention_annotations.proto",
    "storage/datapol/annotations/proto/semantic_annotations.proto",
    "logs/proto/logs_annotations/logs_annotations.proto",
};

TEST(VisualElementRecordsTest, EveryRecordOfEverySchemaRoundTrips) {
  const std::vector<const Descriptor*> types =
      testing_records::RecordTypesOf(kSchemaFiles);
  // 17 logging records and 7 annotation records.
  EXPECT_EQ(types.size(), 17u + 7u);
  // Each record is made from the generated factory's prototype, so no type has to be named in the
  // test.
  for (const Descriptor* type : types) {
    // Failures inside the loop carry the record's full name.
    SCOPED_TRACE(type->full_name());
    std::unique_ptr<Message> record(
        MessageFactory::generated_factory()->GetPrototype(type)->New());
    testing_records::FillEveryField(*record);
    EXPECT_TRUE(testing_records::RoundTrips(*record));
  }
  // The event-id schema has no package, which is why its message and root live in the global
  // namespace.
  EXPECT_EQ(EventIdMessage::descriptor()->file()->package(), "");
  EXPECT_EQ(logs::feature::TreeRef::descriptor()->file()->package(),
            "logs.feature");
  EXPECT_EQ(datapol::RetentionSpec::descriptor()->file()->package(), "datapol");
  EXPECT_EQ(logs_proto::MessageDetails::descriptor()->file()->package(),
            "logs_proto");
}

TEST(VisualElementRecordsTest,
     MinusOneDefaultsReadWithoutBeingSetAndAreNotWritten) {
  // Declared defaults come back from accessors without being set.
  logs::VisualElementLiteProto element;
  EXPECT_EQ(element.element_index(), -1);
  EXPECT_EQ(element.ad_impression_index(), -1);
  EXPECT_EQ(element.visible(),
            logs::VisualElementLiteProto::VISIBILITY_VISIBLE);
  logs::ClickTrackingCGI click;
  EXPECT_EQ(click.ve_index(), -1);
  EXPECT_EQ(click.element_index(), -1);
  EXPECT_EQ(click.result_index(), -1);
  EXPECT_EQ(click.result_group_element_index(), -1);
  EXPECT_EQ(click.non_archival_ve_index(), -1);
  EXPECT_EQ(click.clipora_ve_counter(), -1);
  logs::ClientRequestContext context;
  EXPECT_EQ(context.ui_type(), -1);
  EXPECT_EQ(context.ve_index(), -1);
  EXPECT_EQ(context.interaction_context(), -1);
  EXPECT_EQ(context.result_index(), -1);
  EXPECT_EQ(context.element_index(), -1);
  logs::feature::TreeRef tree;
  EXPECT_EQ(tree.feature_index(), -1);
  EXPECT_EQ(tree.identifier_case(), logs::feature::TreeRef::IDENTIFIER_NOT_SET);
  // A retention rule's context is "*" (everywhere) unless it names one.
  datapol::RetentionSpec retention;
  // A string default reads the same way as the numeric ones.
  EXPECT_EQ(retention.context(), "*");
  for (const Message* record : std::vector<const Message*>{
           &element, &click, &context, &tree, &retention}) {
    // Nothing was set, so nothing is written, whatever the defaults are.
    EXPECT_EQ(record->SerializeAsString(), "") << record->GetTypeName();
  }
}

TEST(VisualElementRecordsTest, OneofMembersClearEachOther) {
  logs::VisualElementTreeRef ref;
  // Setting one member of a oneof clears the member set before it: ved clears root_ve, and root_ve
  // then clears ved.
  ref.mutable_root_ve()->set_ve_type(3);
  ref.set_ved("v");
  EXPECT_FALSE(ref.has_root_ve());
  ref.mutable_root_ve()->set_ve_type(4);
  EXPECT_FALSE(ref.has_ved());
  EXPECT_EQ(ref.root_ve().ve_type(), 4);

  // The events group works the same way: ei clears client_event, and event clears ei.
  ref.mutable_client_event()->set_client_counter(1);
  ref.set_ei("e");
  EXPECT_FALSE(ref.has_client_event());
  ref.mutable_event()->set_time_usec(5);
  EXPECT_FALSE(ref.has_client_event());
  EXPECT_FALSE(ref.has_ei());
  // The two groups are independent.
  EXPECT_TRUE(ref.has_root_ve());
  // Clearing one group leaves the other group's member in place.
  ref.clear_events();
  EXPECT_EQ(ref.events_case(), logs::VisualElementTreeRef::EVENTS_NOT_SET);
  EXPECT_TRUE(ref.has_root_ve());
  ref.clear_root();
  EXPECT_EQ(ref.root_case(), logs::VisualElementTreeRef::ROOT_NOT_SET);

  logs::feature::TreeRef tree;
  tree.mutable_event_id()->set_time_usec(1);
  // TreeRef's event group: the client event id displaces the event id.
  tree.mutable_client_event_id()->set_client_counter(2);
  EXPECT_FALSE(tree.has_event_id());
  tree.set_feature_index(0);
  EXPECT_TRUE(tree.has_feature_index());
  // Setting the offset identifier clears feature_index, whose accessor then falls back to its -1
  // default.
  tree.mutable_feature_offset_identifier()->set_offset(2);
  EXPECT_FALSE(tree.has_feature_index());
  EXPECT_EQ(tree.feature_index(), -1);
  // With both groups cleared, nothing is left to serialise.
  tree.clear_event();
  tree.clear_identifier();
  EXPECT_EQ(tree.SerializeAsString(), "");

  // The last member read from the wire wins.
  logs::VisualElementTreeRef parsed;
  // Per the inline comment the wire holds ved and then an empty rootVe; parsing the later member
  // clears the earlier one.
  ASSERT_TRUE(parsed.ParseFromString(
      std::string("\x2a\x01v\x12\x00", 5)));  // ved "v", then rootVe {}
  EXPECT_TRUE(parsed.has_root_ve());
  EXPECT_FALSE(parsed.has_ved());
}

TEST(VisualElementRecordsTest, EventIdsNeedEveryRequiredField) {
  EventIdMessage id;
  id.set_time_usec(1);
  id.set_server_ip(2);
  // process_id is still unset, so the record is not initialised.
  EXPECT_FALSE(id.IsInitialized());
  const std::string partial = id.SerializePartialAsString();
  EventIdMessage parsed;
  // ParseFromString checks required fields and fails; ParsePartialFromString skips the check.
  EXPECT_FALSE(parsed.ParseFromString(partial));
  EXPECT_TRUE(parsed.ParsePartialFromString(partial));
  id.set_process_id(3);
  ASSERT_TRUE(parsed.ParseFromString(id.SerializeAsString()));
  EXPECT_EQ(parsed.process_id(), 3u);
  // Inside another record the check holds as well.
  logs::ClickTrackingCGI click;
  // Only time is set on the nested id, and the outer parse fails because the required check
  // reaches nested messages.
  click.mutable_ve_event_id()->mutable_base()->set_time_usec(1);
  logs::ClickTrackingCGI click_parsed;
  EXPECT_FALSE(click_parsed.ParseFromString(click.SerializePartialAsString()));
}

// One enum under test, with its generated validity check and its expected valid numbers as
// inclusive ranges.
struct ValidSet {
  const EnumDescriptor* type;
  bool (*is_valid)(int);
  std::vector<std::pair<int, int>> ranges;  // exactly the valid numbers
  int probe_to;  // numbers from -2 to here are checked
};

TEST(VisualElementRecordsTest, EnumsAcceptExactlyTheirNumbers) {
  const ValidSet sets[] = {
      {logs::UserAction_descriptor(),
       logs::UserAction_IsValid,
       {{0, 41}, {45, 49}},
       200},
      {logs::CardinalDirection_descriptor(),
       logs::CardinalDirection_IsValid,
       {{0, 4}},
       50},
      {logs::VisualElementLiteProto::Visibility_descriptor(),
       logs::VisualElementLiteProto::Visibility_IsValid,
       {{0, 4}},
       50},
      {logs::VisualElementGraft::GraftType_descriptor(),
       logs::VisualElementGraft::GraftType_IsValid,
       {{0, 5}},
       50},
      {logs::TaggingFieldOptions::TagEffect_descriptor(),
       logs::TaggingFieldOptions::TagEffect_IsValid,
       {{0, 5}},
       50},
      {logs::proto::subscriptions::common::Page_descriptor(),
       logs::proto::subscriptions::common::Page_IsValid,
       {{0, 3}},
       50},
      {logs::proto::subscriptions::VantorLumoraClientEventType_descriptor(),
       logs::proto::subscriptions::VantorLumoraClientEventType_IsValid,
       {{0, 89},
        {91, 276},
        {278, 307},
        {309, 366},
        {368, 371},
        {373, 378},
        {1001, 1017},
        {1201, 1219},
        {1401, 1409},
        {1601, 1609}},
       2000},
      {datapol::DataFormat_descriptor(),
       datapol::DataFormat_IsValid,
       {{0, 7}},
       50},
      {datapol::RetentionTag_descriptor(),
       datapol::RetentionTag_IsValid,
       {{0, 1},
        {10, 10},
        {20, 21},
        {30, 30},
        {40, 40},
        {50, 50},
        {58, 58},
        {60, 60},
        {70, 70},
        {80, 80},
        {1000, 1000}},
       1100},
      {datapol::SemanticType_descriptor(),
       datapol::SemanticType_IsValid,
       {{0, 0},       {999, 1009},  {1100, 1100}, {1102, 1113}, {1200, 1209},
        {1211, 1212}, {1220, 1224}, {1240, 1240}, {1300, 1302}, {1400, 1401},
        {1500, 1501}, {1600, 1601}, {1700, 1702}, {1800, 1805}, {1900, 1908},
        {2000, 2000}, {2100, 2101}, {2300, 2301}, {2400, 2407}, {2500, 2500},
        {2600, 2603}, {9900, 9905}},
       10000},
      {logs_proto::IdentifierType_descriptor(),
       logs_proto::IdentifierType_IsValid,
       {{0, 16}, {20, 24}, {30, 35}, {50, 57}, {100, 100}, {200, 207}},
       300},
  };
  for (const ValidSet& set : sets) {
    SCOPED_TRACE(set.type->full_name());
    std::vector<std::pair<int, int>> ranges;
    int count = 0;
    // Worked example for UserAction: 0 through 41 build one range; 42 to 44 are invalid; at 45 the
    // last range ends at 41, not 44, so a new range (45, 45) starts.
    for (int n = -2; n <= set.probe_to; ++n) {
      const bool valid = set.is_valid(n);
      // The generated IsValid must agree with the descriptor for every probed number, including
      // the negative ones.
      ASSERT_EQ(valid, set.type->FindValueByNumber(n) != nullptr) << n;
      if (!valid) continue;
      ++count;
      if (!ranges.empty() && ranges.back().second == n - 1) {
        ranges.back().second = n;
      } else {
        ranges.emplace_back(n, n);
      }
    }
    EXPECT_EQ(ranges, set.ranges);
    // A declared number outside -2 to probe_to would make value_count exceed the probed count.
    EXPECT_EQ(count, set.type->value_count());
  }
  // Pins one name to its number inside the 91 to 276 range.
  EXPECT_EQ(logs::proto::subscriptions::ZARN_SESSION, 180);
  // Worked count: the ten expected ranges give 90 + 186 + 30 + 58 + 4 + 6 + 17 + 19 + 9 + 9 = 428.
  EXPECT_EQ(logs::proto::subscriptions::VantorLumoraClientEventType_descriptor()
                ->value_count(),
            428);
  // Likewise, the 22 SemanticType ranges sum to 94 and the six IdentifierType ranges to 45.
  EXPECT_EQ(datapol::SemanticType_descriptor()->value_count(), 94);
  EXPECT_EQ(logs_proto::IdentifierType_descriptor()->value_count(), 45);
}

TEST(VisualElementRecordsTest,
     ClosedEnumFieldsKeepRejectedNumbersAsUnknownFields) {
  // userAction 42, then cardinalDirection 2.
  logs::AncestryVisualElementProto ancestry;
  // 42 is outside UserAction's valid numbers 0 to 41, so the closed enum field stays unset and the
  // value goes to unknown fields.
  ASSERT_TRUE(ancestry.ParseFromString(std::string("\x20\x2a\x38\x02", 4)));
  EXPECT_FALSE(ancestry.has_user_action());
  EXPECT_EQ(ancestry.cardinal_direction(), logs::RIGHT);
  EXPECT_EQ(ancestry.GetReflection()->GetUnknownFields(ancestry).field_count(),
            1);
  // Known fields are written before unknown ones, so the two fields come out in the reverse of
  // their parsed order.
  EXPECT_EQ(ancestry.SerializeAsString(), std::string("\x38\x02\x20\x2a", 4));
}

TEST(VisualElementRecordsTest, VisualElementsHaveTheNamedExtensionRangesOnly) {
  const Descriptor* type = logs::VisualElementLiteProto::descriptor();
  const std::vector<std::pair<int, int>> expected = {
      {19, 19},   {23, 23},   {26, 28},   {30, 30},   {35, 35},
      {37, 38},   {45, 45},   {48, 48},   {257, 260}, {328, 331},
      {524, 594}, {910, 913}, {915, 929}, {931, 933},
  };
  std::vector<std::pair<int, int>> ranges;
  // A descriptor's extension range end is exclusive; end - 1 makes the pairs inclusive like the
  // expected list.
  for (int i = 0; i < type->extension_range_count(); ++i) {
    ranges.emplace_back(type->extension_range(i)->start,
                        type->extension_range(i)->end - 1);
  }
  EXPECT_EQ(ranges, expected);
  EXPECT_TRUE(
      logs::ClientRequestContext::descriptor()->IsExtensionNumber(10000));
  // 536870911 is 2^29 - 1, the largest field number protobuf allows, so this range runs from 10000
  // to the maximum.
  EXPECT_TRUE(
      logs::ClientRequestContext::descriptor()->IsExtensionNumber(536870911));
  EXPECT_FALSE(
      logs::ClientRequestContext::descriptor()->IsExtensionNumber(9999));
  EXPECT_TRUE(
      logs::ClientInteractionMetadata::descriptor()->IsExtensionNumber(100));
  EXPECT_TRUE(
      logs::ClientInteractionMetadata::descriptor()->IsExtensionNumber(232));
  // 232 is the last extension number of ClientInteractionMetadata's range and 233 the first
  // outside it.
  EXPECT_FALSE(
      logs::ClientInteractionMetadata::descriptor()->IsExtensionNumber(233));
  EXPECT_TRUE(logs::VisualElementGraft::descriptor()->IsExtensionNumber(100));
  EXPECT_FALSE(logs::VisualElementGraft::descriptor()->IsExtensionNumber(101));

  // The two extensions, and fields at numbers this schema does not know (538 in
  // a range, 20 outside them), all survive a round trip.
  logs::VisualElementLiteProto element;
  // mid (260) and identifier base (330) fall in the ranges 257 to 260 and 328 to 331.
  element.AddExtension(logs::MidExtension::mid, "m");
  element.AddExtension(logs::IdentifierBaseExtension::identifier_base, 7);
  element.GetReflection()->MutableUnknownFields(&element)->AddLengthDelimited(
      538, "metadata");
  element.GetReflection()->MutableUnknownFields(&element)->AddVarint(20, 1);
  logs::VisualElementLiteProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(element.SerializeAsString()));
  EXPECT_EQ(parsed.GetExtension(logs::MidExtension::mid, 0), "m");
  EXPECT_EQ(
      parsed.GetExtension(logs::IdentifierBaseExtension::identifier_base, 0),
      7);
  // The two unknown fields, 538 and 20, are kept; the extensions are read as extensions, not
  // counted as unknown.
  EXPECT_EQ(parsed.GetReflection()->GetUnknownFields(parsed).field_count(), 2);
  // The whole record, extensions and unknown fields included, serialises back to the same bytes.
  EXPECT_EQ(parsed.SerializeAsString(), element.SerializeAsString());
}

}  // namespace
