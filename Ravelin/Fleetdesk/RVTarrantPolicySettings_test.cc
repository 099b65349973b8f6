/*
 * Checks parseFromData and the value translators by wrapping test payloads in the same three-layer
 * envelope a cached policy has, parsing them, and reading the result back. RVLogCapture records
 * each log line written during its lifetime, so tests assert on level, function name and text as
 * well as on returned values. Table-driven cases use SCOPED_TRACE so a failure names the case.
 * Inputs cover the empty payload, each global field, every update and rollback number, product-id
 * selection, and one failure at each parse stage.
 */
#include "Ravelin/Fleetdesk/RVTarrantPolicySettings.h"

#include <string>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Fleetdesk/proto/tarrant_settings.pb.h"
#include "gtest/gtest.h"
#include "platform/updater/log_capture.h"

namespace {

using platform::logger::Level;
using tarrant::TarrantSettingsClientProto;

// Must equal the function name parseFromData logs with, or the log assertions fail.
constexpr char kParse[] = "+[RVTarrantPolicySettings parseFromData:]";

// A cached policy envelope around `payload`.
std::string Envelope(const TarrantSettingsClientProto& payload) {
  // parseFromData never reads policy_type; only the nested policy_value and policy_data bytes
  // matter.
  enterprise_management::PolicyData data;
  data.set_policy_type("vantor/machine-level-tarrant");
  // Setting the value even to empty serialized bytes marks it present, so an empty payload still
  // passes the missing-value check.
  data.set_policy_value(fleetdesk::SerializeWireMessage(payload));
  enterprise_management::PolicyFetchResponse response;
  response.set_policy_data(fleetdesk::SerializeWireMessage(data));
  return fleetdesk::SerializeWireMessage(response);
}

std::shared_ptr<RVTarrantPolicySettings> Parse(
    const TarrantSettingsClientProto& payload) {
  return RVTarrantPolicySettings::parseFromData(Envelope(payload));
}

// Empty payload still yields an object, not nullptr, and the success line is logged.
TEST(RVTarrantPolicySettingsTest, AnEmptyPayloadLeavesEverythingUnset) {
  RVLogCapture logs;
  auto settings = Parse(TarrantSettingsClientProto());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->autoUpdateCheckPeriodMinutes(), -1);
  EXPECT_EQ(settings->downloadPreference(), std::nullopt);
  // Each member keeps its -1 default because no window was sent.
  EXPECT_EQ(settings->updatesSuppressed(), (RVUpdatesSuppressed{-1, -1, -1}));
  EXPECT_EQ(settings->proxyMode(), std::nullopt);
  EXPECT_EQ(settings->proxyServer(), std::nullopt);
  EXPECT_EQ(settings->proxyPacURL(), std::nullopt);
  EXPECT_EQ(settings->defaultUpdatePolicy(), kRVUpdatePolicyNotSet);
  EXPECT_TRUE(settings->appPolicySettings().empty());
  EXPECT_FALSE(settings->hasDefinedGlobalPolicyValues());
  EXPECT_FALSE(settings->hasDefinedPolicyValues());
  EXPECT_TRUE(logs.Contains(Level::kInfo, kParse,
                            "Successfully loaded Tarrant DM policies."));
}

// Each case sets only the fields named, so the expectation isolates what
// hasDefinedGlobalPolicyValues looks at.
TEST(RVTarrantPolicySettingsTest, GlobalFieldsAndWhatCountsAsDefined) {
  struct Case {
    const char* name;
    TarrantSettingsClientProto payload;
    bool global_defined;
  };
  std::vector<Case> cases;
  {
    TarrantSettingsClientProto p;
    p.set_auto_update_check_period_minutes(60);
    p.set_proxy_mode("direct");
    p.set_proxy_server("proxy:3128");
    p.set_proxy_pac_url("http://pac");
    // Set but not consulted by the defined check, so the result is false.
    cases.push_back({"period and proxy do not count", p, false});
  }
  {
    TarrantSettingsClientProto p;
    // Presence counts, not content.
    p.set_download_preference("");
    cases.push_back({"an empty download preference counts", p, true});
  }
  {
    TarrantSettingsClientProto p;
    // Only the duration is set; the other two read as 0, which differs from -1.
    p.mutable_updates_suppressed()->set_duration_min(30);
    cases.push_back({"a suppression window counts", p, true});
  }
  {
    TarrantSettingsClientProto p;
    p.set_update_default(tarrant::UpdatesDisabled);
    cases.push_back({"a default update policy counts", p, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = Parse(c.payload);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->hasDefinedGlobalPolicyValues(), c.global_defined);
    // With no applications the two checks must agree.
    EXPECT_EQ(settings->hasDefinedPolicyValues(), c.global_defined);
  }

  TarrantSettingsClientProto p;
  p.set_auto_update_check_period_minutes(60);
  p.set_download_preference("cacheable");
  p.mutable_updates_suppressed()->set_duration_min(30);
  p.set_proxy_mode("fixed_servers");
  p.set_proxy_server("proxy:3128");
  p.set_proxy_pac_url("http://pac");
  p.set_update_default(tarrant::AutomaticUpdatesOnly);
  // parseFromData never reads install_default, so it leaves no trace on the model.
  p.set_install_default(tarrant::InstallDefaultEnabled);
  auto settings = Parse(p);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->autoUpdateCheckPeriodMinutes(), 60);
  EXPECT_EQ(settings->downloadPreference(), "cacheable");
  // What the window lacks reads as 0, not as unset.
  EXPECT_EQ(settings->updatesSuppressed(), (RVUpdatesSuppressed{0, 0, 30}));
  EXPECT_EQ(settings->proxyMode(), "fixed_servers");
  EXPECT_EQ(settings->proxyServer(), "proxy:3128");
  EXPECT_EQ(settings->proxyPacURL(), "http://pac");
  EXPECT_EQ(settings->defaultUpdatePolicy(), RVUpdatePolicyAutomaticOnly);
}

TEST(RVTarrantPolicySettingsTest, UpdateAndRollbackValuesTranslate) {
  struct UpdateCase {
    int64_t wire;
    RVUpdatePolicy model;
    bool logged;
  };
  // 4 is the first number past the table; -1 reaches the fallback through the unsigned cast.
  const UpdateCase updates[] = {
      {0, RVUpdatePolicyDisabled, false},
      {1, RVUpdatePolicyEnabled, false},
      {2, RVUpdatePolicyManualOnly, false},
      {3, RVUpdatePolicyAutomaticOnly, false},
      {4, RVUpdatePolicyEnabled, true},
      {-1, RVUpdatePolicyEnabled, true},
  };
  for (const UpdateCase& c : updates) {
    SCOPED_TRACE(c.wire);
    RVLogCapture logs;
    EXPECT_EQ(RVTarrantPolicySettings::updatePolicyFromProtoValue(c.wire),
              c.model);
    // The expected text is the message with the number and a trailing period, matched only at
    // error level.
    EXPECT_EQ(logs.Contains(Level::kError,
                            "+[RVTarrantPolicySettings "
                            "updatePolicyFromProtoValue:]",
                            "Unexpected update value received from proto: " +
                                std::to_string(c.wire) + "."),
              c.logged);
  }
  struct RollbackCase {
    int64_t wire;
    bool rollback;
    bool logged;
  };
  // 0 is the disabled value (false, no line), 1 enabled; 2 and -5 are unknown and log.
  const RollbackCase rollbacks[] = {
      {0, false, false}, {1, true, false}, {2, false, true}, {-5, false, true}};
  for (const RollbackCase& c : rollbacks) {
    SCOPED_TRACE(c.wire);
    RVLogCapture logs;
    EXPECT_EQ(RVTarrantPolicySettings::rollbackToTargetVersionFromValue(c.wire),
              c.rollback);
    // Counted by text alone, so exactly one unknown-value line must appear per call.
    EXPECT_EQ(
        logs.Count("Unexpected RollbackToTargetVersionValue received: ") == 1,
        c.logged);
  }
}

// Eight elements go in; five map entries are expected, after two skips and one replacement.
TEST(RVTarrantPolicySettingsTest, ApplicationsByProductId) {
  TarrantSettingsClientProto p;
  auto add = [&p](const char* bundle, const char* guid) {
    tarrant::ApplicationSettings* app = p.add_application_settings();
    if (bundle != nullptr) app->set_bundle_identifier(bundle);
    if (guid != nullptr) app->set_app_guid(guid);
    return app;
  };
  add("com.a", nullptr)->set_update(tarrant::UpdatesDisabled);
  // The bundle identifier wins over the GUID, so this element keys "com.a" and overwrites the
  // first; "guid-a" never becomes a key.
  add("com.a", "guid-a")->set_update(tarrant::ManualUpdatesOnly);  // replaces
  add(nullptr, "guid-b")->set_target_version_prefix("1.2.");
  // An empty bundle identifier blocks the GUID fallback, so this element is dropped.
  add("", "guid-c")->set_target_channel("beta");  // skipped: empty bundle id
  add(nullptr, nullptr)->set_target_channel("beta");  // skipped: no id
  add("com.rollback", nullptr)
      ->set_rollback_to_target_version(
          tarrant::RollbackToTargetVersionDisabled);
  add("com.empty", nullptr)->set_target_channel("");
  add("com.rollforward", nullptr)
      ->set_rollback_to_target_version(tarrant::RollbackToTargetVersionEnabled);

  RVLogCapture logs;
  auto settings = Parse(p);
  ASSERT_NE(settings, nullptr);
  const auto& apps = settings->appPolicySettings();
  // Survivors: com.a, guid-b, com.rollback, com.empty, com.rollforward.
  ASSERT_EQ(apps.size(), 5u);
  EXPECT_EQ(apps.at("com.a")->updatePolicy(), RVUpdatePolicyManualOnly);
  EXPECT_EQ(apps.at("guid-b")->targetVersionPrefix(), "1.2.");
  // Fields the element lacks stay unset.
  EXPECT_EQ(apps.at("guid-b")->updatePolicy(), kRVUpdatePolicyNotSet);
  EXPECT_TRUE(apps.at("com.rollback")->hasRollbackToTargetVersion());
  // A disabled rollback still sets the presence flag and so counts as defined.
  EXPECT_FALSE(apps.at("com.rollback")->rollbackToTargetVersion());
  EXPECT_TRUE(apps.at("com.rollback")->hasDefinedPolicyValues());
  EXPECT_TRUE(apps.at("com.rollforward")->rollbackToTargetVersion());
  EXPECT_EQ(apps.at("com.empty")->targetChannel(), "");
  // An empty target channel does not make an application defined.
  EXPECT_FALSE(apps.at("com.empty")->hasDefinedPolicyValues());
  EXPECT_FALSE(apps.contains("guid-c"));
  // One line for each of the two dropped elements.
  EXPECT_EQ(logs.Count("DM policies contains app settings without a valid "
                       "product ID."),
            2);
  EXPECT_TRUE(
      logs.Contains(Level::kDebug, kParse, "Loading policy for app: com.a."));
  // Only applications define values here; the global part is unset.
  EXPECT_FALSE(settings->hasDefinedGlobalPolicyValues());
  // Defined through the applications alone.
  EXPECT_TRUE(settings->hasDefinedPolicyValues());
}

// Each case breaks a different stage, in the order parseFromData checks them.
TEST(RVTarrantPolicySettingsTest, BytesThatAreNoCachedPolicyGiveNothing) {
  // Well-formed policy data with no policy value.
  enterprise_management::PolicyData no_value;
  no_value.set_policy_type("vantor/machine-level-tarrant");
  enterprise_management::PolicyFetchResponse without_value;
  without_value.set_policy_data(fleetdesk::SerializeWireMessage(no_value));

  enterprise_management::PolicyFetchResponse bad_data;
  bad_data.set_policy_data(
      "\x0A\x05"
      "ab");

  enterprise_management::PolicyData bad_payload_data;
  bad_payload_data.set_policy_value("\x62\x01\xFF");  // field 12 holds FF
  enterprise_management::PolicyFetchResponse bad_payload;
  bad_payload.set_policy_data(
      fleetdesk::SerializeWireMessage(bad_payload_data));

  struct Case {
    const char* name;
    std::string bytes;
    const char* line_start;
  };
  const Case cases[] = {
      {"no envelope", "\x0F", "Failed to parse policy response data: "},
      {"policy data that does not parse",
       fleetdesk::SerializeWireMessage(bad_data),
       "Invalid policy data entry in the respsonse: "},
      {"no policy value", fleetdesk::SerializeWireMessage(without_value),
       "Missing Tarrant policy value."},
      {"a payload that does not parse",
       fleetdesk::SerializeWireMessage(bad_payload),
       "Unable to parse Tarrant policy from the data received: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RVLogCapture logs;
    EXPECT_EQ(RVTarrantPolicySettings::parseFromData(c.bytes), nullptr);
    // Exactly one line: the failing stage logs once and nothing after it, not even the success
    // line.
    ASSERT_EQ(logs.calls().size(), 1u);
    EXPECT_EQ(logs.calls()[0].level, Level::kError);
    EXPECT_EQ(logs.calls()[0].function, kParse);
    // rfind at position 0 tests that the text starts with the prefix; parse status text may follow
    // it.
    EXPECT_EQ(logs.calls()[0].text.rfind(c.line_start, 0), 0u)
        << logs.calls()[0].text;
  }
}

// Setters take their argument by value, so later changes to the caller's variable do not reach the
// object.
TEST(RVTarrantPolicySettingsTest, SettersCopy) {
  auto settings = RVTarrantPolicySettings::policySettings();
  std::string mode = "direct";
  settings->setProxyMode(mode);
  mode = "system";
  EXPECT_EQ(settings->proxyMode(), "direct");
  RVTarrantPolicySettings::AppPolicySettingsMap apps = {
      {"com.a", RVAppPolicySettings::policySettings()}};
  settings->setAppPolicySettings(apps);
  // Clearing the caller's map leaves the object's copy intact; the copied shared_ptr entries still
  // point to the same settings objects.
  apps.clear();
  EXPECT_EQ(settings->appPolicySettings().size(), 1u);
}

}  // namespace
