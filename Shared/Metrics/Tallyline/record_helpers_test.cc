/*
 * Tests RecordsEqual and SerializeDeterministically. Context gives a base record that each case
 * copies and then changes in one place, so a failure traces to that change. Cases on
 * google::protobuf::Struct, whose fields form a map, are skipped when
 * testing_records::kLibraryMapsUnusable is set.
 */
#include <string>

#include "Shared/Metrics/Tallyline/deterministic_serialization.h"
#include "Shared/Metrics/Tallyline/log_event.pb.h"
#include "Shared/Metrics/Tallyline/log_response.pb.h"
#include "Shared/Metrics/Tallyline/log_store.pb.h"
#include "Shared/Metrics/Tallyline/records_equal.h"
#include "google/protobuf/struct.pb.h"
#include "gtest/gtest.h"
#include "testing/records/fill_every_field.h"

namespace {

using tallyline::RecordsEqual;
using tallyline::SerializeDeterministically;

// Sets fields at three levels, including the nested desktop client info, so later cases can change
// a deep value and compare it against a fresh copy.
tallyline::ios::LogContext Context() {
  tallyline::ios::LogContext context;
  context.set_obfuscated_ambrel_id("account");
  context.set_log_source(log_sources::BRINDLE);
  context.mutable_client_info()->mutable_desktop_client_info()->set_os("mac");
  return context;
}

TEST(RecordsEqualTest, ComparesPresenceValuesAndUnknownFields) {
  EXPECT_TRUE(RecordsEqual(Context(), Context()));

  tallyline::ios::LogContext other_value = Context();
  other_value.mutable_client_info()->mutable_desktop_client_info()->set_os(
      "linux");
  EXPECT_FALSE(RecordsEqual(Context(), other_value));

  // A field set to its default differs from the absent field.
  tallyline::ios::LogContext with_zero_tier = Context();
  // set_qos_tier(0) marks the field present; since the value matches the default, only presence
  // tells the two records apart.
  with_zero_tier.set_qos_tier(0);
  EXPECT_FALSE(RecordsEqual(Context(), with_zero_tier));
  tallyline::ios::LogContext with_default_source = Context();
  // Clearing the source and then setting UNKNOWN checks the same rule for an enum whose value
  // matches the cleared default.
  with_default_source.clear_log_source();
  tallyline::ios::LogContext with_explicit_unknown = with_default_source;
  with_explicit_unknown.set_log_source(log_sources::UNKNOWN);
  EXPECT_FALSE(RecordsEqual(with_default_source, with_explicit_unknown));

  // Records that differ only in a field this schema does not know are different
  // records.
  tallyline::ios::LogContext with_unknown = Context();
  with_unknown.GetReflection()
      ->MutableUnknownFields(&with_unknown)
      ->AddVarint(99, 1);
  EXPECT_FALSE(RecordsEqual(Context(), with_unknown));
  // Checked in both argument orders, so an unknown field on either side makes the records unequal.
  EXPECT_FALSE(RecordsEqual(with_unknown, Context()));
  tallyline::ios::LogContext same_unknown = Context();
  same_unknown.GetReflection()
      ->MutableUnknownFields(&same_unknown)
      ->AddVarint(99, 1);
  EXPECT_TRUE(RecordsEqual(with_unknown, same_unknown));
  // The same holds deep inside a record.
  tallyline::ios::LogContext inner_unknown = Context();
  auto* desktop =
      inner_unknown.mutable_client_info()->mutable_desktop_client_info();
  // Fixed32 field 40 goes on the nested desktop record, so this shows the comparison reaches
  // unknown fields inside submessages, not only at the top level.
  desktop->GetReflection()->MutableUnknownFields(desktop)->AddFixed32(40, 7);
  EXPECT_FALSE(RecordsEqual(Context(), inner_unknown));
}

TEST(RecordsEqualTest, RecordsOfTwoTypesAreNeverEqual) {
  log_collection::LogEvent event;
  log_collection::LogResponse response;
  // Both records in each pair are empty, so only the descriptor check in RecordsEqual can tell
  // them apart.
  EXPECT_FALSE(RecordsEqual(event, response));
  tallyline::ios::BootCount boot;
  tallyline::ios::UploaderState state;
  EXPECT_FALSE(RecordsEqual(boot, state));
}

TEST(RecordsEqualTest, MapsCompareWhateverTheirOrder) {
  if (testing_records::kLibraryMapsUnusable)
    GTEST_SKIP() << "the protobuf library's own map records";
  google::protobuf::Struct a;
  google::protobuf::Struct b;
  // Inserting the keys in opposite orders makes the two maps' internal order likely to differ, so
  // a pass shows that entry order is ignored.
  for (int i = 0; i < 20; ++i)
    (*a.mutable_fields())["k" + std::to_string(i)].set_number_value(i);
  for (int i = 19; i >= 0; --i)
    (*b.mutable_fields())["k" + std::to_string(i)].set_number_value(i);
  EXPECT_TRUE(RecordsEqual(a, b));
  (*b.mutable_fields())["k3"].set_number_value(-3);
  EXPECT_FALSE(RecordsEqual(a, b));
}

TEST(SerializeDeterministicallyTest, EqualRecordsGiveEqualBytes) {
  if (testing_records::kLibraryMapsUnusable)
    GTEST_SKIP() << "the protobuf library's own map records";
  google::protobuf::Struct a;
  google::protobuf::Struct b;
  for (int i = 0; i < 50; ++i)
    (*a.mutable_fields())["k" + std::to_string(i)].set_string_value("v");
  for (int i = 49; i >= 0; --i)
    (*b.mutable_fields())["k" + std::to_string(i)].set_string_value("v");
  const std::string bytes = SerializeDeterministically(a);
  EXPECT_EQ(bytes, SerializeDeterministically(b));
  // The bytes are an ordinary serialisation of the same record.
  google::protobuf::Struct parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_TRUE(RecordsEqual(parsed, a));
  // Re-serialising the parsed copy gives the same bytes, so the output stays stable across a round
  // trip.
  EXPECT_EQ(SerializeDeterministically(parsed), bytes);
}

TEST(SerializeDeterministicallyTest,
     RecordsWithoutMapsGiveTheirPlainBytesUnknownFieldsIncluded) {
  tallyline::ios::LogContext context = Context();
  context.GetReflection()->MutableUnknownFields(&context)->AddLengthDelimited(
      77, "later field");
  // Without maps, deterministic and plain serialisation agree byte for byte, and the unknown field
  // 77 is written in both.
  EXPECT_EQ(SerializeDeterministically(context), context.SerializeAsString());
  // An empty record serialises to no bytes at all.
  EXPECT_EQ(SerializeDeterministically(tallyline::ios::LogContext()), "");
}

}  // namespace
