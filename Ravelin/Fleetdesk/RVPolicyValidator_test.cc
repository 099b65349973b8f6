// The validator's fixed order of checks with keys made for the test (the
// anchor standing in for the built-in key, a signing key, a rotated one), the
// value rules of the update policy, and the result records they fill.

#include "Ravelin/Fleetdesk/RVPolicyValidator.h"

#include <functional>
#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Fleetdesk/proto/tarrant_settings.pb.h"
#include "gtest/gtest.h"
#include "platform/updater/log_capture.h"
#include "testing/fleetdesk/fake_fleetdesk_server.h"

namespace {

using enterprise_management::PolicyData;
using enterprise_management::PolicyFetchResponse;
using platform::logger::Level;
using vt_testing::FleetdeskPolicySigner;
using vt_testing::RsaTestKey;

// The token and device id match what Validator gives the validator. kTarrant is the type that
// triggers the value rules, and kVerify is the function name on the closing passed or failed log
// lines.
constexpr char kToken[] = "dm-Token-1";
constexpr char kDevice[] = "C02SERIAL";
constexpr char kTarrant[] = "vantor/machine-level-tarrant";
constexpr char kVerify[] = "-[RVPolicyValidator verifyPolicyResponse:]";

// Validator passes Anchor's public key as the verification key, so every key chain must start at
// Anchor. Signing is the usual recorded policy key, and Rotated is the key a rotation introduces.
const RsaTestKey& Anchor() { return RsaTestKey::Shared(0); }
const RsaTestKey& Signing() { return RsaTestKey::Shared(1); }
const RsaTestKey& Rotated() { return RsaTestKey::Shared(2); }

// Baseline data that passes the token, device and timestamp checks against Record's defaults. Its
// timestamp of 100 equals the record's 100, which passes. Its type "vantor/other" skips the value
// rules.
PolicyData Data(int64_t timestamp = 100) {
  PolicyData data;
  data.set_request_token(kToken);
  data.set_device_id(kDevice);
  data.set_timestamp(timestamp);
  data.set_policy_type("vantor/other");
  data.set_policy_token("policy-token-7");
  return data;
}

// A null `key` leaves the record without a key. The validator then treats the record as having no
// key. The record carries key version 1, while rotations in these tests use version 2.
std::shared_ptr<RVCachedPolicyInfo> Record(const RsaTestKey* key,
                                           int64_t timestamp = 100) {
  auto info = RVCachedPolicyInfo::cachedPolicyInfo();
  if (key != nullptr) info->setTheNewPublicKey(key->PublicKeyDer());
  info->setTimestamp(timestamp);
  info->setVersionOfNewPublicKey(1);
  return info;
}

// Each validator gets Anchor's key and the same token and device id used in Data.
std::unique_ptr<RVPolicyValidator> Validator(
    std::shared_ptr<const RVCachedPolicyInfo> info) {
  return RVPolicyValidator::validatorWithVerificationKeyData(
      Anchor().PublicKeyDer(), std::move(info), std::string(kToken),
      std::string(kDevice));
}

// A fresh result holds success and reports nothing. Any issue makes it reportable. Only severity
// error counts for hasErrorIssues, so the unknown severity 7 does not. A non-success status alone
// also makes the result reportable.
TEST(RVPolicyValidationResultTest, ReportableAndErrorIssues) {
  RVPolicyValidationResult fresh;
  EXPECT_EQ(fresh.status(), RVPolicyValidationStatusSuccess);
  EXPECT_FALSE(fresh.shouldReport());
  EXPECT_FALSE(fresh.hasErrorIssues());

  auto warned = RVPolicyValidationResult::resultWithStatus(
      RVPolicyValidationStatusSuccess);
  std::string name = "downloadPreference";
  warned->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
      name, RVPolicyValueValidationSeverityWarning, "Unexpected value: x"));
  name[0] = 'X';  // the issue kept its own copy
  EXPECT_EQ(warned->issues()[0]->policyName(), "downloadPreference");
  EXPECT_TRUE(warned->shouldReport());
  EXPECT_FALSE(warned->hasErrorIssues());
  warned->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
      "odd", static_cast<RVPolicyValueValidationSeverity>(7), "odd"));
  EXPECT_FALSE(warned->hasErrorIssues());
  warned->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
      "x", RVPolicyValueValidationSeverityError, "y"));
  EXPECT_TRUE(warned->hasErrorIssues());

  EXPECT_TRUE(RVPolicyValidationResult::resultWithStatus(
                  RVPolicyValidationStatusBadDmToken)
                  ->shouldReport());
}

// Each of the three missing or empty inputs logs the failure line once, giving three in total.
// Creation does not parse the key, so "key" is enough.
TEST(RVPolicyValidatorTest, CreationNeedsKeyTokenAndDevice) {
  RVLogCapture logs;
  EXPECT_EQ(
      RVPolicyValidator::validatorWithVerificationKeyData(
          std::nullopt, nullptr, std::string(kToken), std::string(kDevice)),
      nullptr);
  EXPECT_EQ(RVPolicyValidator::validatorWithVerificationKeyData(
                "key", nullptr, std::string(""), std::string(kDevice)),
            nullptr);
  EXPECT_EQ(RVPolicyValidator::validatorWithVerificationKeyData(
                "key", nullptr, std::string(kToken), std::nullopt),
            nullptr);
  EXPECT_EQ(logs.Count("Failed to create RVPolicyValidator class."), 3);
  EXPECT_NE(RVPolicyValidator::validatorWithVerificationKeyData(
                "key", nullptr, std::string(kToken), std::string(kDevice)),
            nullptr);
}

// Each case builds a response and a record and expects a pass/fail answer, a status, and
// optionally one log line that appears exactly once.
TEST(RVPolicyValidatorTest, StatusPaths) {
  struct Case {
    const char* name;
    std::function<PolicyFetchResponse()> response;
    std::shared_ptr<RVCachedPolicyInfo> info;
    bool passes;
    RVPolicyValidationStatus status;
    const char* line;  // a log line the path writes
  };
  // Signs the data with `key` and adds no key-rotation fields, so the key must come from the
  // record.
  const auto signed_with = [](PolicyData data, const RsaTestKey& key) {
    return FleetdeskPolicySigner::Sign(data, key);
  };
  // The data is signed with Rotated, and Anchor vouches for Rotated in the rotation fields. A
  // non-null `old_key` also signs the rotation. The cases below show that a record with a key
  // requires this second signature from that same key.
  const auto rotated = [](PolicyData data, const RsaTestKey* old_key) {
    PolicyFetchResponse response = FleetdeskPolicySigner::Sign(data, Rotated());
    FleetdeskPolicySigner::AddKeyRotation(&response, Anchor(), Rotated(),
                                          old_key, 2);
    return response;
  };
  // Timestamp bounds traced by these cases: with a record at 100, 99 fails and 100 passes; with no
  // record, -1 fails and 0 passes.
  const Case cases[] = {
      {"signed with the recorded key",
       [&] { return signed_with(Data(), Signing()); }, Record(&Signing()), true,
       RVPolicyValidationStatusSuccess,
       "Policy signature verification passed."},
      {"token and device id differ in letter case only",
       [&] {
         // Token and device id differ only in letter case and still pass, so both are compared
         // ignoring case.
         PolicyData data = Data();
         data.set_request_token("DM-TOKEN-1");
         data.set_device_id("c02serial");
         return signed_with(data, Signing());
       },
       Record(&Signing()), true, RVPolicyValidationStatusSuccess, nullptr},
      {"no policy data", [] { return PolicyFetchResponse(); },
       Record(&Signing()), false, RVPolicyValidationStatusBadDmToken,
       "No device management token found in policy data."},
      {"policy data that does not parse",
       [] {
         // Policy data bytes that do not parse give a parse error rather than a token error. No
         // log line is checked.
         PolicyFetchResponse response;
         response.set_policy_data("\xff\xff\xff");
         return response;
       },
       Record(&Signing()), false, RVPolicyValidationStatusPayloadParseError,
       nullptr},
      {"another DM token",
       [&] {
         // A token that differs in more than letter case fails the first check.
         PolicyData data = Data();
         data.set_request_token("dm-token-2");
         return signed_with(data, Signing());
       },
       Record(&Signing()), false, RVPolicyValidationStatusBadDmToken, nullptr},
      {"no device id",
       [&] {
         // With no device id, validation stops at the second check even though the signature is
         // valid.
         PolicyData data = Data();
         data.clear_device_id();
         return signed_with(data, Signing());
       },
       Record(&Signing()), false, RVPolicyValidationStatusBadDeviceId,
       "No device ID found in policy data."},
      {"another device id",
       [&] {
         // The log line names both the received device id and the expected one.
         PolicyData data = Data();
         data.set_device_id("OTHER");
         return signed_with(data, Signing());
       },
       Record(&Signing()), false, RVPolicyValidationStatusBadDeviceId,
       "Policy data is for Device ID: OTHER, expected: C02SERIAL"},
      {"no timestamp",
       [&] {
         // A missing timestamp fails even though the record's timestamp could be compared against.
         PolicyData data = Data();
         data.clear_timestamp();
         return signed_with(data, Signing());
       },
       Record(&Signing()), false, RVPolicyValidationStatusBadTimestamp,
       "No timestamp found in policy data."},
      {"older than the record by one",
       [&] { return signed_with(Data(99), Signing()); }, Record(&Signing()),
       false, RVPolicyValidationStatusBadTimestamp,
       "Policy data timestamp is older than cached timestamp: 99 vs 100."},
      {"no record: a negative timestamp",
       [&] { return rotated(Data(-1), nullptr); }, nullptr, false,
       RVPolicyValidationStatusBadTimestamp, nullptr},
      {"no record: timestamp 0 and a key the anchor signed",
       [&] { return rotated(Data(0), nullptr); }, nullptr, true,
       RVPolicyValidationStatusSuccess,
       "Accepting a public key for domain: example.com"},
      {"no record and no rotation",
       [&] { return signed_with(Data(), Signing()); }, nullptr, false,
       RVPolicyValidationStatusBadSignature,
       "No public key cached or in response"},
      {"a record with an empty key counts as none",
       [&] { return signed_with(Data(), Signing()); }, Record(nullptr), false,
       RVPolicyValidationStatusBadSignature,
       "No public key cached or in response"},
      {"verification data not signed by the anchor",
       [&] {
         // The verification data is intact but signed by Signing instead of Anchor, so the key
         // chain does not start at the verification key.
         PolicyFetchResponse response = rotated(Data(), nullptr);
         response.set_new_public_key_verification_data_signature(Signing().Sign(
             RsaTestKey::kSha256, response.new_public_key_verification_data()));
         return response;
       },
       nullptr, false, RVPolicyValidationStatusBadKeyVerificationSignature,
       "Rejected new public key since the verification data is not properly "
       "signed."},
      {"verification data without its signature",
       [&] {
         // Verification data without its signature is rejected before any key is accepted.
         PolicyFetchResponse response = rotated(Data(), nullptr);
         response.clear_new_public_key_verification_data_signature();
         return response;
       },
       nullptr, false, RVPolicyValidationStatusBadKeyVerificationSignature,
       "Policy missing new public key verification data or its signature."},
      {"well-signed verification data that does not parse",
       [&] {
         // Anchor's signature over the bad verification data holds, so the failure comes from
         // parsing it and the status is a parse error.
         PolicyFetchResponse response = signed_with(Data(), Rotated());
         response.set_new_public_key_verification_data("\xff\x01");
         response.set_new_public_key_verification_data_signature(Anchor().Sign(
             RsaTestKey::kSha256, response.new_public_key_verification_data()));
         return response;
       },
       nullptr, false, RVPolicyValidationStatusPayloadParseError, nullptr},
      {"rotation from the recorded key, signed by it",
       [&] { return rotated(Data(), &Signing()); }, Record(&Signing()), true,
       RVPolicyValidationStatusSuccess, nullptr},
      {"rotation without the recorded key's signature",
       [&] { return rotated(Data(), nullptr); }, Record(&Signing()), false,
       RVPolicyValidationStatusBadKeyVerificationSignature,
       "Verification new public key against cached original public key "
       "failed."},
      {"rotation signed by another key than the recorded one",
       [&] { return rotated(Data(), &Anchor()); }, Record(&Signing()), false,
       RVPolicyValidationStatusBadKeyVerificationSignature, nullptr},
      {"after a rotation the policy signed with the old key fails",
       [&] {
         // After a rotation the policy must be signed with the newly accepted key. Re-signing with
         // the old recorded key fails the policy signature check.
         PolicyFetchResponse response = rotated(Data(), &Signing());
         response.set_policy_data_signature(
             Signing().Sign(RsaTestKey::kSha1, response.policy_data()));
         return response;
       },
       Record(&Signing()), false, RVPolicyValidationStatusBadSignature,
       "Policy signature verification failed."},
      {"the response's own new-key field is never trusted",
       [&] {
         // The key named in the response's own new-key field is not used. The policy, signed by
         // that key, fails because the accepted key is Rotated.
         PolicyFetchResponse response = rotated(Data(), nullptr);
         response.set_new_public_key(Signing().PublicKeyDer());
         response.set_policy_data_signature(
             Signing().Sign(RsaTestKey::kSha1, response.policy_data()));
         return response;
       },
       nullptr, false, RVPolicyValidationStatusBadSignature, nullptr},
      {"no policy type",
       [&] {
         // The type check comes after the key steps, so a missing type fails with the signature
         // chain already accepted.
         PolicyData data = Data();
         data.clear_policy_type();
         return signed_with(data, Signing());
       },
       Record(&Signing()), false, RVPolicyValidationStatusWrongPolicyType,
       "Policy is invalid due to missing type."},
      {"unsigned policy data",
       [&] {
         // A missing policy data signature fails the last signing check and logs its own line.
         PolicyFetchResponse response = signed_with(Data(), Signing());
         response.clear_policy_data_signature();
         return response;
       },
       Record(&Signing()), false, RVPolicyValidationStatusBadSignature,
       "Policy data is not signed."},
      {"a signature over a re-encoding is not one over the bytes received",
       [&] {
         // The signature covers the exact bytes received, so bytes appended after signing fail
         // even though the parsed fields are unchanged.
         PolicyFetchResponse response = signed_with(Data(), Signing());
         // The same fields, one more unknown field in the received bytes.
         response.set_policy_data(response.policy_data() +
                                  std::string("\xf8\x07\x01", 3));
         return response;
       },
       Record(&Signing()), false, RVPolicyValidationStatusBadSignature,
       nullptr},
  };
  // Every case gets its own validator and its own log capture, so counts do not carry over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RVLogCapture logs;
    auto validator = Validator(c.info);
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->verifyPolicyResponse(c.response()), c.passes);
    EXPECT_EQ(validator->validationResult()->status(), c.status);
    // None of these responses use the update type, so no issues arise and a report is wanted
    // exactly when validation fails.
    EXPECT_EQ(validator->validationResult()->shouldReport(), !c.passes);
    if (c.passes) {
      // A passing validation always leaves an accepted signing key behind.
      EXPECT_FALSE(validator->theNewPublicKey().empty());
    }
    if (c.line != nullptr) {
      EXPECT_EQ(logs.Count(c.line), 1) << c.line;
    }
    // A parse failure that recorded no policy token writes no closing line. Every other case
    // writes exactly one closing line: an info "passed validation" line, or one ending in "]
    // failed.".
    if (c.status == RVPolicyValidationStatusPayloadParseError &&
        validator->validationResult()->policyToken() == std::nullopt) {
      // A policy data parse failure skips the closing line.
      EXPECT_EQ(logs.Count("failed."), 0);
    } else if (c.passes) {
      EXPECT_TRUE(logs.Contains(Level::kInfo, kVerify,
                                "Policy [vantor/other] passed validation."));
    } else {
      EXPECT_EQ(logs.Count("] failed."), 1);
    }
    // The DM token must never appear in any log line on any path.
    EXPECT_FALSE(logs.Mentions(kToken));
  }
}

// The token step records the policy token before the type check fails. The absent type stays unset
// and is logged as "(null)".
TEST(RVPolicyValidatorTest, TheResultNamesTokenAndTypeAsFarAsValidationGot) {
  RVLogCapture logs;
  PolicyData data = Data();
  data.clear_policy_type();
  auto validator = Validator(Record(&Signing()));
  EXPECT_FALSE(validator->verifyPolicyResponse(
      FleetdeskPolicySigner::Sign(data, Signing())));
  EXPECT_EQ(validator->validationResult()->policyToken(), "policy-token-7");
  EXPECT_EQ(validator->validationResult()->policyType(), std::nullopt);
  EXPECT_TRUE(logs.Contains(Level::kInfo, kVerify,
                            "Validation of policy [(null)] failed."));
}

// ---- The value rules of the update policy.

struct Issue {
  // A plain copy of one issue's fields, so issue lists can be compared with EXPECT_EQ and printed
  // by the operator below.
  std::string name;
  RVPolicyValueValidationSeverity severity;
  std::string message;
  friend bool operator==(const Issue&, const Issue&) = default;
};

std::ostream& operator<<(std::ostream& out, const Issue& issue) {
  return out << issue.name << "/" << issue.severity << "/" << issue.message;
}

// Every payload is wrapped in well-signed update-type data with a matching record, so only the
// value rules can reject it.
class RVPolicyValueRulesTest : public ::testing::Test {
 protected:
  // Validates a well-signed update policy carrying `payload`.
  bool Validate(const tarrant::TarrantSettingsClientProto& payload) {
    PolicyData data = Data();
    data.set_policy_type(kTarrant);
    data.set_policy_value(fleetdesk::SerializeWireMessage(payload));
    validator_ = Validator(Record(&Signing()));
    return validator_->verifyPolicyResponse(
        FleetdeskPolicySigner::Sign(data, Signing()));
  }
  // Copies the result's issues in the order they were added.
  std::vector<Issue> Issues() const {
    std::vector<Issue> issues;
    for (const auto& issue : validator_->validationResult()->issues()) {
      issues.push_back(
          {issue->policyName(), issue->severity(), issue->message()});
    }
    return issues;
  }

  RVLogCapture logs_;
  std::unique_ptr<RVPolicyValidator> validator_;
};

// In every case the status stays success, and the answer is false only when an error issue exists.
// The result is reportable whenever any issue exists, including warnings only. When `lines` is
// empty, the error log lines are not checked.
TEST_F(RVPolicyValueRulesTest, Rules) {
  using Payload = tarrant::TarrantSettingsClientProto;
  constexpr auto W = RVPolicyValueValidationSeverityWarning;
  constexpr auto E = RVPolicyValueValidationSeverityError;
  struct Case {
    const char* name;
    std::function<void(Payload*)> fill;
    bool passes;
    std::vector<Issue> issues;
    std::vector<std::string> lines;  // error lines, "<function> <text>"
  };
  // The common prefix of the rule functions' names in logged lines.
  const std::string rules = "-[RVPolicyValidator(Tarrant) ";
  const Case cases[] = {
      {"nothing present", [](Payload*) {}, true, {}, {}},
      {"check period 0",
       [](Payload* p) { p->set_auto_update_check_period_minutes(0); },
       true,
       {},
       {}},
      {"check period 43200",
       [](Payload* p) { p->set_auto_update_check_period_minutes(43200); },
       true,
       {},
       {}},
      {"check period -1",
       [](Payload* p) { p->set_auto_update_check_period_minutes(-1); },
       false,
       {{"autoUpdateCheckPeriodMinutes", E,
         "Value out of range (0 - 43200): -1"}},
       {rules + "validateAutoUpdateCheckPeriodMinutes:] "
                "autoUpdateCheckPeriodMinutes out of range (0-43200): -1"}},
      {"check period 43201",
       [](Payload* p) { p->set_auto_update_check_period_minutes(43201); },
       false,
       {{"autoUpdateCheckPeriodMinutes", E,
         "Value out of range (0 - 43200): 43201"}},
       {}},
      {"download preference in other letter case",
       [](Payload* p) { p->set_download_preference("Cacheable"); },
       true,
       {},
       {}},
      {"empty download preference",
       [](Payload* p) { p->set_download_preference(""); },
       true,
       {{"downloadPreference", W, "Unexpected value: "}},
       {rules + "validateDownloadPreference:] Unknown download preference "}},
      {"download preference none",
       [](Payload* p) { p->set_download_preference("none"); },
       true,
       {{"downloadPreference", W, "Unexpected value: none"}},
       {}},
      {"a window out of range in each field",
       [](Payload* p) {
         // Each field is one past its bound (23, 59, 960), so three error issues appear in field
         // order.
         p->mutable_updates_suppressed()->set_start_hour(24);
         p->mutable_updates_suppressed()->set_start_minute(60);
         p->mutable_updates_suppressed()->set_duration_min(961);
       },
       false,
       {{"updatesSuppressed.startHour", E, "Value out of range(0-23): 24"},
        {"updatesSuppressed.startMinute", E, "Value out of range(0-59): 60"},
        {"updatesSuppressed.durationMin", E, "Value out of range(0-960): 961"}},
       {rules + "validateUpdatesSuppressed:] updatesSuppressed.startHour out "
                "of range: 24",
        rules + "validateUpdatesSuppressed:] updatesSuppressed.startMinute out "
                "of range: 60",
        rules + "validateUpdatesSuppressed:] updatesSuppressed.durationMin out "
                "of range "
                "(0-960): 961"}},
      {"a window at its bounds",
       [](Payload* p) {
         // The values exactly at the bounds (23, 0, 960) pass with no issue.
         p->mutable_updates_suppressed()->set_start_hour(23);
         p->mutable_updates_suppressed()->set_start_minute(0);
         p->mutable_updates_suppressed()->set_duration_min(960);
       },
       true,
       {},
       {}},
      {"a window with only a negative duration",
       [](Payload* p) {
         // The absent hour and minute are skipped, so only the duration adds an error.
         p->mutable_updates_suppressed()->set_duration_min(-1);
       },
       false,
       {{"updatesSuppressed.durationMin", E, "Value out of range(0-960): -1"}},
       {}},
      {"fixed servers in capitals with a server",
       [](Payload* p) {
         // "FIXED_SERVERS" lower-cases to a listed mode that equals fixed_servers, so the server
         // raises nothing.
         p->set_proxy_mode("FIXED_SERVERS");
         p->set_proxy_server("proxy:80");
       },
       true,
       {},
       {}},
      {"a server beside a PAC script",
       [](Payload* p) {
         // A valid mode with a server that mode ignores adds only the server warning, and the
         // policy still passes.
         p->set_proxy_mode("pac_script");
         p->set_proxy_server("proxy:80");
       },
       true,
       {{"proxyServer", W,
         "Value [proxy:80] is ignored because proxy mode [pac_script] is not "
         "fixed_servers"}},
       {rules +
        "validateProxySettings:] Proxy server [proxy:80] is ignored because "
        "proxy mode [pac_script] is not  fixed_servers"}},
      {"an unknown mode with a PAC URL",
       [](Payload* p) {
         // The unknown mode and the ignored PAC URL add two warnings. The messages show the
         // lower-cased mode.
         p->set_proxy_mode("Bogus");
         p->set_proxy_pac_url("http://pac");
       },
       true,
       {{"proxyMode", W, "Unexpected value: bogus"},
        {"proxyPacURL", W,
         "Value [http://pac] is ignored because proxy mode [bogus] is not "
         "pac_script"}},
       {rules + "validateProxySettings:] proxyMode has unexpected value: bogus",
        rules + "validateProxySettings:] Proxy PAC URL [http://pac] is ignored "
                "because proxy mode [bogus] is not  pac_script"}},
      {"a mode lower-cased beyond ASCII",
       [](Payload* p) { p->set_proxy_mode("DİRECT"); },
       true,
       {{"proxyMode", W, "Unexpected value: di\xcc\x87rect"}},
       {}},
      {"a server without a mode",
       [](Payload* p) {
         // With no mode present, the server and PAC URL are not checked at all.
         p->set_proxy_server("proxy:80");
         p->set_proxy_pac_url("http://pac");
       },
       true,
       {},
       {}},
      {"applications",
       [](Payload* p) {
         // Four entries. The first has an empty bundle identifier and is skipped despite its GUID.
         // The second is known by its GUID and gives two warnings. The third gives only a prefix
         // warning. The fourth has no id and is skipped. That yields two skip lines, first and
         // last.
         auto* skipped = p->add_application_settings();
         skipped->set_bundle_identifier("");
         skipped->set_app_guid("guid-ignored");
         skipped->set_target_channel("");
         auto* by_guid = p->add_application_settings();
         by_guid->set_app_guid("guid-1");
         by_guid->set_target_channel("");
         by_guid->set_target_version_prefix("");
         auto* fine = p->add_application_settings();
         fine->set_bundle_identifier("com.example.app");
         fine->set_target_version_prefix("");
         auto* none = p->add_application_settings();
         none->set_target_channel("");
       },
       true,
       {{"targetChannel", W, "Empty targetChannel for product: guid-1"},
        {"targetVersionPrefix", W, "App guid-1 has empty targetVersionPrefix"},
        {"targetVersionPrefix", W,
         "App com.example.app has empty targetVersionPrefix"}},
       {rules +
            "verifyTarrantPolicyIfMatch:] DM policies contains app settings "
            "without a valid product ID.",
        rules +
            "validateTargetChannelForProduct:appSettings:] Unexpected empty "
            "targetChannel for product: guid-1",
        rules + "validateTargetVersionPrefixForProduct:appSettings:] Product "
                "guid-1 "
                "has empty targetVersionPrefix.",
        rules + "validateTargetVersionPrefixForProduct:appSettings:] Product "
                "com.example.app has empty targetVersionPrefix.",
        rules +
            "verifyTarrantPolicyIfMatch:] DM policies contains app settings "
            "without a valid product ID."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The captured log and the fixture's validator are replaced for each case.
    logs_.Clear();
    Payload payload;
    c.fill(&payload);
    EXPECT_EQ(Validate(payload), c.passes);
    EXPECT_EQ(Issues(), c.issues);
    EXPECT_EQ(validator_->validationResult()->status(),
              RVPolicyValidationStatusSuccess);
    EXPECT_EQ(validator_->validationResult()->shouldReport(),
              !c.issues.empty());
    if (!c.lines.empty()) {
      std::vector<std::string> errors;
      for (const auto& call : logs_.calls()) {
        if (call.level == Level::kError) {
          // Lines logged without a function name are compared with an empty name.
          errors.push_back(call.function.value_or("") + " " + call.text);
        }
      }
      EXPECT_EQ(errors, c.lines);
    }
  }
}

// A missing payload and an unparsable one both fail with a parse error and add no issues. Each of
// the two messages appears once across the two runs.
TEST_F(RVPolicyValueRulesTest, APayloadThatIsMissingOrDoesNotParse) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present);
    PolicyData data = Data();
    data.set_policy_type(kTarrant);
    if (present) data.set_policy_value("\xff\xff");
    validator_ = Validator(Record(&Signing()));
    EXPECT_FALSE(validator_->verifyPolicyResponse(
        FleetdeskPolicySigner::Sign(data, Signing())));
    EXPECT_EQ(validator_->validationResult()->status(),
              RVPolicyValidationStatusPayloadParseError);
    EXPECT_TRUE(Issues().empty());
  }
  EXPECT_EQ(logs_.Count("Unexpected: no policy value in policy data."), 1);
  EXPECT_EQ(logs_.Count("Cannot parse value into Tarrant policies: "), 1);
}

// A type that differs from kTarrant only in letter case is not judged. Its unparsable value
// passes, and nothing is reported.
TEST_F(RVPolicyValueRulesTest,
       OnlyTheUpdatePolicyTypeInThisLetterCaseIsJudged) {
  PolicyData data = Data();
  data.set_policy_type("VANTOR/machine-level-tarrant");
  data.set_policy_value("\xff\xff");
  validator_ = Validator(Record(&Signing()));
  EXPECT_TRUE(validator_->verifyPolicyResponse(
      FleetdeskPolicySigner::Sign(data, Signing())));
  EXPECT_FALSE(validator_->validationResult()->shouldReport());
}

}  // namespace
