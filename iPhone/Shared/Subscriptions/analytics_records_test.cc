/*
 * Pins the generated session-event schema and the telemetry sender. It fixes all 30 field numbers
 * to their names and checks that none is required and that explicitly set zero values are still
 * written. It also fixes the valid ranges of several enums, and checks that SUBSZarnEmberlogLogger
 * sends a wrapped event as exactly one transport and one record with fixed values.
 */
#include <string>

#include "gtest/gtest.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnEmberlogLogger.h"
#include "platform/event_log/event_log.h"

namespace {

TEST(AnalyticsRecordsTest, SessionEventFieldsKeepTheirNumbersAndPresence) {
  const google::protobuf::Descriptor* event =
      SUBSAZarnSessionEvent::descriptor();
  // With exactly 30 fields and every number from 1 to 30 present, the numbering has no gaps or
  // extras.
  ASSERT_EQ(event->field_count(), 30);
  const char* names[] = {"sessionId",
                         "eventType",
                         "zarnNetwork",
                         "durationSecs",
                         "zarnDisconnection",
                         "userToggleStatus",
                         "zarnVisible",
                         "networkUptimeDurationSecs",
                         "zarnUptimeDurationSecs",
                         "zarnConnectionUptimeDurationSecs",
                         "zarnServiceUptimeDurationSecs",
                         "userInteractionLevel",
                         "authLatency",
                         "keyManagerLatency",
                         "successfulRekeyCount",
                         "networkSwitches",
                         "controlPlaneFailures",
                         "dataPlaneFailures",
                         "sessionReconnects",
                         "oauthLatency",
                         "ulmetLatency",
                         "disconnectionCount",
                         "disconnectionDurations",
                         "zarnResumeTimestampDeltaMs",
                         "userId",
                         "email",
                         "countryCode",
                         "appVersion",
                         "crashCount",
                         "crashTimestamps"};
  for (int number = 1; number <= 30; ++number) {
    const google::protobuf::FieldDescriptor* field =
        event->FindFieldByNumber(number);
    // ASSERT stops before a null field is dereferenced, and streaming the number reports which
    // field is missing.
    ASSERT_NE(field, nullptr) << number;
    // names is zero-based, so field number 1 checks names[0], "sessionId".
    EXPECT_EQ(field->name(), names[number - 1]);
    EXPECT_FALSE(field->is_required());
  }
  // A set field is written even when it holds zero or false.
  SUBSAZarnSessionEvent zeros;
  // Setting a field to zero or false still marks it present, so both fields are written. The
  // expected 4 bytes hold just these two fields, and any change to their numbers or presence
  // changes them.
  zeros.set_durationsecs(0);
  zeros.set_zarnvisible(false);
  EXPECT_EQ(zeros.SerializeAsString(), std::string("\x20\x00\x38\x00", 4));
}

TEST(AnalyticsRecordsTest, EnumsAcceptExactlyTheirValues) {
  // Going from -1 to 10 checks both edges: -1 is rejected by both enums, EventType rejects 9 and
  // 10, and UserInteractionLevel rejects 5 through 10.
  for (int value = -1; value <= 10; ++value) {
    EXPECT_EQ(SUBSAZarnSessionEvent::EventType_IsValid(value),
              value >= 0 && value <= 8);
    EXPECT_EQ(SUBSAZarnSessionEvent::UserInteractionLevel_IsValid(value),
              value >= 0 && value <= 4);
  }
  // 16 is accepted and 17 rejected, which fixes the top of ZarnStatus's accepted range.
  EXPECT_FALSE(logs::proto::subscriptions::red::ZarnStatus_IsValid(17));
  EXPECT_TRUE(logs::proto::subscriptions::red::ZarnStatus_IsValid(16));
  EXPECT_FALSE(
      logs::proto::subscriptions::red::ZarnNetwork::NetworkType_IsValid(3));
}

TEST(AnalyticsRecordsTest,
     TheSenderSendsTelemetryEventsOfTheExtensionsMapping) {
  // Captures what the sender passes to the event log, so nothing leaves the process.
  platform::ScopedEventLogRecorder recorder;
  SUBSZarnEmberlogLogger logger;
  SUBSAZarnSessionEvent event;
  event.set_eventtype(SUBSAZarnSessionEvent::ServiceEvent);
  // The session event is sent only inside the root extension message, not on its own.
  const SUBSAVantorLumoraExtension root = SUBSWrapZarnSessionEvent(event);
  logger.logTelemetryEvent(root);

  ASSERT_EQ(recorder.transports().size(), 1u);
  // The transport is checked against fixed literal values: its mapping id, target and empty
  // transformer list.
  EXPECT_EQ(recorder.transports()[0].mappingId, "920");
  EXPECT_EQ(recorder.transports()[0].target, 1000);
  EXPECT_TRUE(recorder.transports()[0].transformers.empty());
  ASSERT_EQ(recorder.records().size(), 1u);
  const platform::EventLogRecord record = recorder.records()[0];
  EXPECT_EQ(record.kind, platform::EventLogKind::kTelemetry);
  EXPECT_EQ(record.qosTier, 1);
  EXPECT_EQ(record.eventCode, 180);
  // The payload is compared byte for byte, so any change to the wrapping or to field numbering
  // fails this test.
  EXPECT_EQ(record.payload, std::string("\x2a\x04\x42\x02\x10\x05", 6));
}

}  // namespace
