/*
 * Tests for TLYTallylineLogEvent: each test builds events with fixed times or from a fake clock,
 * changes them through the public setters, and checks both the getters and the wire record from
 * toLogEventProto. The fixture installs a recording assertion handler and a capturing shared
 * logger for every test. Refusals on anonymous events can therefore be checked in both places, and
 * tests that expect no refusal assert that the handler saw nothing. Two helpers build shared
 * experiment-token sets and flatten the logged lines into plain strings.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogEvent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"

namespace {

// The lines of the shared logger as formatted, without the function.
std::vector<std::string> Texts(const platform::logger::CapturingLogger& log) {
  // Keeps only the text of each captured call, in call order, so matchers compare plain strings.
  std::vector<std::string> texts;
  for (const auto& call : log.calls()) texts.push_back(call.text);
  return texts;
}

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Without `clearBlob` the token set carries no external ids; with one, an ExperimentIds holding
// that clear blob is attached.
TLYExperimentTokensRef Tokens(std::string user, std::vector<std::string> tokens,
                              std::optional<std::string> clearBlob = {}) {
  std::optional<experiments::quaver::ExperimentIds> external;
  if (clearBlob.has_value()) {
    external.emplace();
    external->set_clear_blob(*clearBlob);
  }
  return std::make_shared<const BRDBrindleExperimentTokens>(
      std::move(user), std::move(tokens), std::nullopt, std::move(external));
}

class TLYTallylineLogEventTest : public ::testing::Test {
 protected:
  // Collects the description of every assertion raised; Clear() resets it between loop cases.
  vt_testing::RecordingAssertionHandler assertions_;
  std::shared_ptr<platform::logger::CapturingLogger> shared_log_ =
      std::make_shared<platform::logger::CapturingLogger>();
  // Declared after shared_log_, so the logger exists when it is installed; members are destroyed
  // in reverse order, so the logger is uninstalled before it is released.
  platform::logger::ScopedSharedLogger scoped_log_{shared_log_};
};

// The three clock values (1234, 99, -3600) are all different, so reading any two of them into each
// other's fields would fail.
TEST_F(TLYTallylineLogEventTest, TimesComeFromTheClockInOrder) {
  vt_testing::FakeClock clock;
  clock.SetCurrentTimeMilliseconds(1234);
  clock.SetUptimeMilliseconds(99);
  clock.SetTimezoneOffsetSeconds(-3600);
  TLYTallylineLogEvent event(42, /*isAnonymous=*/true, clock);
  EXPECT_EQ(event.logSource(), 42);
  EXPECT_TRUE(event.isAnonymousLog());
  EXPECT_EQ(event.eventTimeMilliseconds(), 1234);
  EXPECT_EQ(event.eventUptimeMilliseconds(), 99);
  EXPECT_EQ(event.eventTimeZoneOffsetSeconds(), -3600);
  // A fresh anonymous event has an empty account, and its id and code lists stay unset until the
  // first addition.
  EXPECT_EQ(event.obfuscatedAmbrelID(), "");
  EXPECT_FALSE(event.experimentIDs().has_value());
  EXPECT_FALSE(event.testCodes().has_value());
}

// Every refusal of an anonymous event: the assertion handler gets the message,
// the shared logger the same line, and the event stays as it was.
TEST_F(TLYTallylineLogEventTest, RefusalsOnAnonymousEventsReachTheHandler) {
  // Each case names a refused call and the exact message it must send to both the handler and the
  // shared logger.
  struct Case {
    const char* name;
    std::function<void(TLYTallylineLogEvent&)> call;
    const char* message;
  };
  // The "none" and nil account cases would be stored as "" on a non-anonymous event, yet they are
  // still refused here; only a literal "" is accepted on an anonymous event.
  const std::vector<Case> cases = {
      {"account", [](auto& e) { e.setObfuscatedAmbrelID("acct"); },
       "Cannot log obfuscatedAmbrelID when isAnonymousLog is YES."},
      {"account none", [](auto& e) { e.setObfuscatedAmbrelID("none"); },
       "Cannot log obfuscatedAmbrelID when isAnonymousLog is YES."},
      {"account nil", [](auto& e) { e.setObfuscatedAmbrelID(std::nullopt); },
       "Cannot log obfuscatedAmbrelID when isAnonymousLog is YES."},
      {"override", [](auto& e) { e.setKavrelOverride("cookie"); },
       "Cannot set kavrel override when isAnonymousLog is YES."},
      {"ids",
       [](auto& e) {
         e.addExperimentIDs({1, 2});
       },
       "Cannot add experiment IDs when isAnonymousLog is YES."},
      {"id", [](auto& e) { e.addExperimentID(3); },
       "Cannot add experiment IDs when isAnonymousLog is YES."},
      {"tokens", [](auto& e) { e.addExperimentTokens(Tokens("", {"t"})); },
       "Cannot add experiment tokens when isAnonymousLog is YES."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing both recorders per case makes each ElementsAre check exactly one message from this
    // case alone.
    assertions_.Clear();
    shared_log_->Clear();
    // A test code is added so the record is not bare and the byte comparison covers a field that
    // anonymous events may carry.
    TLYTallylineLogEvent event(7, /*isAnonymous=*/true, 1, 2, 3);
    event.addTestCode(5);
    // The bytes before the call show that nothing reaching the wire changed. The getter checks
    // below cover the account, which the record does not hold.
    const std::string before = event.toLogEventProto().SerializeAsString();
    c.call(event);
    EXPECT_THAT(assertions_.descriptions(), ElementsAre(c.message));
    // The same line in the shared logger shows the handler returned and the setter went on to log
    // the error.
    EXPECT_THAT(Texts(*shared_log_), ElementsAre(c.message));
    EXPECT_EQ(event.toLogEventProto().SerializeAsString(), before);
    EXPECT_EQ(event.obfuscatedAmbrelID(), "");
    EXPECT_FALSE(event.kavrelOverride().has_value());
    EXPECT_FALSE(event.experimentIDs().has_value());
    EXPECT_FALSE(event.experimentTokens().has_value());
  }
}

// Non-anonymous events first get "previous", so storing "" for "none", nil and "" proves an
// overwrite rather than the initial value.
TEST_F(TLYTallylineLogEventTest, AccountValues) {
  struct Case {
    bool anonymous;
    std::optional<std::string> value;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {false, "acct", "acct"}, {false, "none", ""}, {false, std::nullopt, ""},
      {false, "", ""},         {true, "", ""},
  };
  for (const Case& c : cases) {
    // A nil value is labelled "(nil)" in the trace.
    SCOPED_TRACE(c.value.value_or("(nil)"));
    TLYTallylineLogEvent event(7, c.anonymous, 1, 2, 3);
    if (!c.anonymous) event.setObfuscatedAmbrelID("previous");
    event.setObfuscatedAmbrelID(c.value);
    EXPECT_EQ(event.obfuscatedAmbrelID(), c.stored);
  }
  // Checked once after the loop: none of the five cases counts as a refusal, including "" on an
  // anonymous event.
  EXPECT_THAT(assertions_.descriptions(), IsEmpty());
}

TEST_F(TLYTallylineLogEventTest, TurningAnonymousDropsWhatTiesToAPerson) {
  TLYTallylineLogEvent event(7, /*isAnonymous=*/false, 1, 2, 3);
  event.setObfuscatedAmbrelID("acct");
  event.setKavrelOverride("cookie");
  event.addExperimentIDs({1, 2});
  event.addExperimentTokens(Tokens("acct", {"t"}));
  // These assertions first prove that the ids and the override reach the record, so their later
  // absence comes from setIsAnonymousLog.
  ASSERT_TRUE(event.toLogEventProto().has_experiment_ids());
  ASSERT_TRUE(event.toLogEventProto().has_kavrel_cookie_override());

  event.setIsAnonymousLog(true);
  EXPECT_EQ(event.obfuscatedAmbrelID(), "");
  EXPECT_FALSE(event.kavrelOverride().has_value());
  EXPECT_FALSE(event.experimentIDs().has_value());
  EXPECT_FALSE(event.experimentTokens().has_value());
  const CADPLogEvent record = event.toLogEventProto();
  EXPECT_FALSE(record.has_experiment_ids());
  EXPECT_FALSE(record.has_kavrel_cookie_override());
  // Dropping the fields while turning anonymous is not a caller error, so nothing reaches the
  // handler.
  EXPECT_THAT(assertions_.descriptions(), IsEmpty());
}

// The known bytes of a bare event: fields 1, 15 (0 written, not left to the
// schema's default of 180000) and 17.
TEST_F(TLYTallylineLogEventTest, ZeroTimeZoneOffsetIsStillWritten) {
  // The hex is compared whole, so any field added, dropped or reordered in a bare record fails.
  TLYTallylineLogEvent event(7, /*isAnonymous=*/false, 1, 2, 0);
  EXPECT_EQ(absl::BytesToHexString(event.toLogEventProto().SerializeAsString()),
            "08017800880102");
  // This event differs from the one above only in its time-zone offset.
  TLYTallylineLogEvent east(7, /*isAnonymous=*/false, 1, 2, 3600);
  EXPECT_EQ(absl::BytesToHexString(east.toLogEventProto().SerializeAsString()),
            "080178a038880102");
}

TEST_F(TLYTallylineLogEventTest, RecordFields) {
  TLYTallylineLogEvent event(7, /*isAnonymous=*/false, 1, 2, 3);
  auto payload = std::make_shared<experiments::quaver::DeviceExperimentIds>();
  payload->add_always(9);
  // Both payload forms are set; the record must carry the serialized message and not "ignored".
  event.setExtension(payload);
  event.setExtensionData("ignored");
  event.setComponentID("component");
  event.setEventCode(11);
  event.setEventFlowID(12);
  event.setIsUserInitiated(true);
  event.setClientVisualElements("ve");
  event.setNetworkConnectionInfo(CADPNetworkConnectionInfo());
  event.setTestID("test");
  event.setBootCount(5);
  event.setQosTier(2);
  // An empty override is set here to show that it never reaches the record.
  event.setKavrelOverride("");
  CADPLogEvent record = event.toLogEventProto();
  EXPECT_EQ(record.source_extension(), payload->SerializeAsString());
  EXPECT_EQ(record.component_id(), "component");
  EXPECT_EQ(record.event_code(), 11);
  EXPECT_EQ(record.event_flow_id(), 12);
  EXPECT_TRUE(record.is_user_initiated());
  EXPECT_EQ(record.client_ve(), "ve");
  EXPECT_TRUE(record.has_network_connection_info());
  EXPECT_EQ(record.test_id(), "test");
  EXPECT_EQ(record.boot_count(), 5);
  // An empty override is no override.
  EXPECT_FALSE(record.has_kavrel_cookie_override());
  // toLogEventProto never fills sequence_position, and with no additions there are no test codes.
  EXPECT_FALSE(record.has_sequence_position());
  EXPECT_EQ(record.test_code_size(), 0);

  // Without a message, extensionData becomes the payload; with neither set, the field is absent.
  event.setExtension(nullptr);
  EXPECT_EQ(event.toLogEventProto().source_extension(), "ignored");
  event.setExtensionData(std::nullopt);
  EXPECT_FALSE(event.toLogEventProto().has_source_extension());

  // Zero values leave their fields out.
  TLYTallylineLogEvent bare(7, /*isAnonymous=*/false, 1, 2, 3);
  record = bare.toLogEventProto();
  EXPECT_FALSE(record.has_event_code());
  EXPECT_FALSE(record.has_event_flow_id());
  EXPECT_FALSE(record.has_is_user_initiated());
  EXPECT_FALSE(record.has_boot_count());
  EXPECT_FALSE(record.has_experiment_ids());
}

TEST_F(TLYTallylineLogEventTest, ExplicitIDsReplaceTheTokensClearBlob) {
  TLYTallylineLogEvent event(7, /*isAnonymous=*/false, 1, 2, 3);
  event.setObfuscatedAmbrelID("acct");
  // With tokens only, the record takes its clear blob from the tokens' external ids ("external")
  // and its encrypted blobs from the tokens.
  event.addExperimentTokens(Tokens("acct", {"token"}, "external"));
  CADPLogEvent record = event.toLogEventProto();
  ASSERT_TRUE(record.has_experiment_ids());
  EXPECT_EQ(record.experiment_ids().clear_blob(), "external");
  EXPECT_THAT(record.experiment_ids().encrypted_blob(), ElementsAre("token"));

  // Ids from both adders accumulate in call order: {4, 5} then 6 serialize as a
  // DeviceExperimentIds with always = 4, 5, 6. That replaces the tokens' clear blob while the
  // encrypted blobs stay.
  event.addExperimentIDs({4, 5});
  event.addExperimentID(6);
  record = event.toLogEventProto();
  experiments::quaver::DeviceExperimentIds expected;
  expected.add_always(4);
  expected.add_always(5);
  expected.add_always(6);
  EXPECT_EQ(record.experiment_ids().clear_blob(), expected.SerializeAsString());
  EXPECT_THAT(record.experiment_ids().encrypted_blob(), ElementsAre("token"));

  // Ids without tokens make the record on their own.
  TLYTallylineLogEvent ids_only(7, /*isAnonymous=*/false, 1, 2, 3);
  // A single id with no tokens still produces experiment_ids, with no encrypted blobs.
  ids_only.addExperimentID(6);
  record = ids_only.toLogEventProto();
  experiments::quaver::DeviceExperimentIds six;
  six.add_always(6);
  EXPECT_EQ(record.experiment_ids().clear_blob(), six.SerializeAsString());
  EXPECT_EQ(record.experiment_ids().encrypted_blob_size(), 0);
}

TEST_F(TLYTallylineLogEventTest, TestCodesAreAllowedOnAnonymousEvents) {
  TLYTallylineLogEvent event(7, /*isAnonymous=*/true, 1, 2, 3);
  // Codes keep their call order across both adders, giving 1, 2, 3, and anonymity does not refuse
  // them.
  event.addTestCodes({1, 2});
  event.addTestCode(3);
  EXPECT_THAT(event.toLogEventProto().test_code(), ElementsAre(1, 2, 3));
  EXPECT_THAT(assertions_.descriptions(), IsEmpty());
}

TEST_F(TLYTallylineLogEventTest, CopiesAreDeep) {
  auto payload = std::make_shared<experiments::quaver::DeviceExperimentIds>();
  payload->add_always(9);
  TLYTallylineLogEvent event(7, /*isAnonymous=*/false, 1, 2, 3);
  event.setObfuscatedAmbrelID("acct");
  event.setKavrelOverride("cookie");
  event.setExtension(payload);
  event.addExperimentTokens(Tokens("acct", {"a"}));
  event.addExperimentID(1);
  event.addTestCode(2);
  event.setBootCount(8);
  event.setQosTier(1);

  // The copy's record is byte-equal to the original's, and the fields absent from the record
  // (tier, account) are checked one by one.
  std::shared_ptr<TLYTallylineLogEvent> copy = event.copy();
  EXPECT_EQ(copy->toLogEventProto().SerializeAsString(),
            event.toLogEventProto().SerializeAsString());
  EXPECT_EQ(copy->qosTier(), 1);
  EXPECT_EQ(copy->obfuscatedAmbrelID(), "acct");
  // A different pointer shows the payload message itself was cloned, not shared.
  EXPECT_NE(copy->extension().get(), payload.get());

  // Additions to the copy's token, id and code lists must leave the original's lists at one entry
  // each.
  copy->addExperimentTokens(Tokens("acct", {"b"}));
  copy->addExperimentID(10);
  copy->addTestCode(20);
  EXPECT_EQ(event.experimentTokens()->size(), 1u);
  EXPECT_THAT(*event.experimentIDs(), ElementsAre(1));
  EXPECT_THAT(*event.testCodes(), ElementsAre(2));
  // Changing the caller's payload after the copy leaves the copy's extension at just 9.
  payload->add_always(99);
  EXPECT_THAT(dynamic_cast<const experiments::quaver::DeviceExperimentIds&>(
                  *copy->extension())
                  .always(),
              ElementsAre(9));

  // Copying an anonymous event keeps the flag and its test codes, and raises no assertion, as
  // checked at the end.
  TLYTallylineLogEvent anonymous(7, /*isAnonymous=*/true, 1, 2, 3);
  anonymous.addTestCode(4);
  std::shared_ptr<TLYTallylineLogEvent> anonymous_copy = anonymous.copy();
  EXPECT_TRUE(anonymous_copy->isAnonymousLog());
  EXPECT_THAT(*anonymous_copy->testCodes(), ElementsAre(4));
  EXPECT_THAT(assertions_.descriptions(), IsEmpty());
}

}  // namespace
