// Request bodies, reply parsing, the per-policy validation of a fetch reply
// and the report bodies, against the wire bytes the server expects.

#include "Ravelin/Fleetdesk/RVFleetdeskMessages.h"

#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskDeployment.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "platform/updater/log_capture.h"
#include "testing/fleetdesk/fake_fleetdesk_server.h"

namespace {

using enterprise_management::FleetdeskRequest;
using enterprise_management::FleetdeskResponse;
using enterprise_management::PolicyData;
using enterprise_management::PolicyFetchResponse;
using vt_testing::FakeFleetdeskServer;
using vt_testing::FleetdeskPolicySigner;
using vt_testing::RsaTestKey;

// The DM token and device id that every fixture policy carries unless a case overrides them.
constexpr char kToken[] = "dm-token-1";
constexpr char kDevice[] = "C02SERIAL";

// Expected bodies are compared as hex so a mismatch prints readably.
std::string Hex(absl::string_view bytes) {
  return absl::BytesToHexString(bytes);
}

TEST(RVFleetdeskMessagesTest, StatusAndSeverityMapping) {
  // These pairs cover the edges of the accepted range (0 and 14) and values just outside it (15,
  // -1) on both sides.
  const std::pair<int64_t, int64_t> statuses[] = {
      {0, 1}, {2, 3}, {8, 9}, {13, 14}, {14, 15}, {15, 0}, {-1, 0}, {1000, 0}};
  for (const auto& [status, wire] : statuses) {
    EXPECT_EQ(RVFleetdeskMessages::translatePolicyValidationResult(status),
              wire)
        << status;
  }
  // Severity 0 is a warning and 1 an error; every other input must fall to unspecified.
  const std::pair<int64_t, int64_t> severities[] = {
      {0, 1}, {1, 2}, {7, 0}, {-1, 0}};
  for (const auto& [severity, wire] : severities) {
    EXPECT_EQ(
        RVFleetdeskMessages::translatePolicyValidationResultSeverity(severity),
        wire)
        << severity;
  }
}

// Covers exact bytes for the registration and fetch bodies, plus the unset machine-name field.
TEST(RVFleetdeskMessagesTest, RequestBodies) {
  EXPECT_EQ(Hex(RVFleetdeskMessages::registrationDataWithMachineName(
                std::string("host"), "Mac", "14.2.1")),
            "ba01130a04686f737412034d61631a0631342e322e31");
  // With no machine name, the body is parsed back instead of compared byte for byte, to show the
  // field is absent rather than empty.
  FleetdeskRequest request;
  ASSERT_TRUE(fleetdesk::ParseWireMessage(
                  RVFleetdeskMessages::registrationDataWithMachineName(
                      std::nullopt, "Mac", "15.0.0"),
                  &request)
                  .ok());
  EXPECT_FALSE(request.register_browser_request().has_machine_name());

  // The fetch body must name the overriding identifier, not the built-in one.
  fleetdesk::ScopedPolicyVerificationKey key("key", "abcdefgh");
  const std::string apps = "0a19" + Hex("vantor/machine-level-apps");
  EXPECT_EQ(Hex(RVFleetdeskMessages::policyFetchDataForType(
                "vantor/machine-level-apps", nullptr)),
            "1a291a27" + apps + "18014a08" + Hex("abcdefgh"));
  // A fresh cache reports version -1, which must produce the same bytes as having no cache at all.
  auto info = RVCachedPolicyInfo::cachedPolicyInfo();  // version -1: unset
  EXPECT_EQ(Hex(RVFleetdeskMessages::policyFetchDataForType(
                "vantor/machine-level-apps", info)),
            "1a291a27" + apps + "18014a08" + Hex("abcdefgh"));
  // Version 0 counts as present: the body grows by the version field, which the two cases before
  // it leave out.
  info->setVersionOfNewPublicKey(0);
  EXPECT_EQ(Hex(RVFleetdeskMessages::policyFetchDataForType(
                "vantor/machine-level-apps", info)),
            "1a2b1a29" + apps + "180120004a08" + Hex("abcdefgh"));
}

// Checks that an absent body and unparsable bytes each give nothing and log once, while an empty
// body gives "".
TEST(RVFleetdeskMessagesTest, TokenFromARegistrationReply) {
  RVLogCapture logs;
  EXPECT_EQ(RVFleetdeskMessages::fleetdeskTokenFromResponse(std::nullopt),
            std::nullopt);
  EXPECT_EQ(logs.Count("Unexpected empty response data to parse for device "
                       "management token."),
            1);
  EXPECT_EQ(
      RVFleetdeskMessages::fleetdeskTokenFromResponse(std::string("\xff")),
      std::nullopt);
  EXPECT_EQ(
      logs.Count("Failed to parse response data in device registration: "), 1);
  // An empty body is a valid empty reply, so the answer is "" rather than nothing.
  EXPECT_EQ(RVFleetdeskMessages::fleetdeskTokenFromResponse(std::string()), "");
  EXPECT_EQ(RVFleetdeskMessages::fleetdeskTokenFromResponse(
                FakeFleetdeskServer::RegistrationReply("secret-dm").body),
            "secret-dm");
  // The token must never reach the log.
  EXPECT_FALSE(logs.Mentions("secret-dm"));
}

TEST(RVFleetdeskMessagesTest, DeleteTokenDetail) {
  // Builds a reply holding only the given error details.
  const auto body = [](std::vector<int> details) {
    FleetdeskResponse response;
    for (int detail : details) {
      response.add_error_detail(
          static_cast<enterprise_management::FleetdeskErrorDetail>(detail));
    }
    return fleetdesk::SerializeWireMessage(response);
  };
  // Detail 1 is the delete-token value. Order and other details do not matter, and an absent body
  // means false.
  EXPECT_TRUE(RVFleetdeskMessages::shouldDeleteDMToken(body({2, 1})));
  EXPECT_FALSE(RVFleetdeskMessages::shouldDeleteDMToken(body({2})));
  EXPECT_FALSE(RVFleetdeskMessages::shouldDeleteDMToken(body({})));
  EXPECT_FALSE(RVFleetdeskMessages::shouldDeleteDMToken(std::nullopt));
  // Packed and unpacked encodings of [1].
  EXPECT_TRUE(
      RVFleetdeskMessages::shouldDeleteDMToken(std::string("\xb8\x02\x01", 3)));
  EXPECT_TRUE(RVFleetdeskMessages::shouldDeleteDMToken(
      std::string("\xba\x02\x01\x01", 4)));
  // Capture starts here, so only the malformed case's log line is counted.
  RVLogCapture logs;
  EXPECT_FALSE(RVFleetdeskMessages::shouldDeleteDMToken(std::string("\xff")));
  EXPECT_EQ(logs.Count("Failed to parse DM response."), 1);
}

TEST(RVFleetdeskMessagesTest, ReportBodies) {
  using Severity = RVPolicyValueValidationSeverity;
  // Builds a result of type "t" with one issue per severity, all sharing the same name and
  // message.
  const auto result = [](RVPolicyValidationStatus status,
                         std::vector<int64_t> severities) {
    auto made = RVPolicyValidationResult::resultWithStatus(status);
    made->setPolicyType("t");
    for (int64_t severity : severities) {
      made->addIssue(RVPolicyValueValidationIssue::issueWithPolicyName(
          "name", static_cast<Severity>(severity), "message"));
    }
    return made;
  };
  // Success with no issues is not worth reporting.
  EXPECT_EQ(RVFleetdeskMessages::policyValidationReportDataForResult(
                result(RVPolicyValidationStatusSuccess, {})),
            std::nullopt);
  // Any non-success status is reported even without issues. The expected body is checked byte for
  // byte.
  EXPECT_EQ(Hex(*RVFleetdeskMessages::policyValidationReportDataForResult(
                result(RVPolicyValidationStatusBadDmToken, {}))),
            "da0105"
            "0a0174"
            "1809");
  struct Case {
    RVPolicyValidationStatus status;
    std::vector<int64_t> severities;
    int wire;
  };
  // Each case is a status, its issue severities and the expected wire result type. Mixed
  // severities pick error over warning, unknown ones change nothing, and a failure status ignores
  // severities.
  const Case cases[] = {
      {RVPolicyValidationStatusSuccess, {0, 0}, 14},
      {RVPolicyValidationStatusSuccess, {0, 1, 0}, 15},
      {RVPolicyValidationStatusSuccess, {7}, 1},
      {RVPolicyValidationStatusBadSignature, {1}, 3},
  };
  for (const Case& c : cases) {
    auto made = result(c.status, c.severities);
    made->setPolicyToken("token-9");
    FleetdeskRequest request;
    ASSERT_TRUE(
        fleetdesk::ParseWireMessage(
            *RVFleetdeskMessages::policyValidationReportDataForResult(made),
            &request)
            .ok());
    const auto& report = request.policy_validation_report_request();
    EXPECT_EQ(report.validation_result_type(), c.wire);
    EXPECT_EQ(report.policy_type(), "t");
    EXPECT_EQ(report.policy_token(), "token-9");
    ASSERT_EQ(report.policy_value_validation_issues_size(),
              static_cast<int>(c.severities.size()));
    for (size_t i = 0; i < c.severities.size(); ++i) {
      const auto& issue = report.policy_value_validation_issues(i);
      EXPECT_EQ(issue.policy_name(), "name");
      EXPECT_EQ(issue.debug_message(), "message");
      EXPECT_EQ(issue.severity(),
                RVFleetdeskMessages::translatePolicyValidationResultSeverity(
                    c.severities[i]));
    }
  }
}

// Signs policies the way the server would, using test keys, and runs them through
// policiesFromResponse. The verification key is overridden for each test's lifetime.
class PoliciesFromResponseTest : public ::testing::Test {
 protected:
  // Anchor is the trusted key that verifies rotation data; Signing is the key that signs the
  // policies themselves.
  static const RsaTestKey& Anchor() { return RsaTestKey::Shared(0); }
  static const RsaTestKey& Signing() { return RsaTestKey::Shared(1); }

  // Makes one signed policy for the fixture's device. Rotation adds key-rotation data signed by
  // Anchor, optionally naming old_key as the previous signing key.
  static PolicyFetchResponse Policy(const std::string& type, int64_t timestamp,
                                    bool rotation,
                                    const std::string& token = kToken,
                                    const RsaTestKey* old_key = nullptr) {
    PolicyData data;
    data.set_request_token(token);
    data.set_device_id(kDevice);
    data.set_timestamp(timestamp);
    data.set_policy_type(type);
    PolicyFetchResponse response = FleetdeskPolicySigner::Sign(data, Signing());
    if (rotation) {
      FleetdeskPolicySigner::AddKeyRotation(&response, Anchor(), Signing(),
                                            old_key,
                                            static_cast<int32_t>(timestamp));
    }
    return response;
  }
  static std::string Reply(const std::vector<PolicyFetchResponse>& policies) {
    return FakeFleetdeskServer::PolicyReply(policies).body;
  }
  // Always passes kToken and collects results into results_, so tests inspect what would be
  // reported.
  std::optional<std::map<std::string, std::string>> Run(
      const std::string& body, std::optional<std::string> device = kDevice,
      std::shared_ptr<const RVCachedPolicyInfo> info = nullptr) {
    return RVFleetdeskMessages::policiesFromResponse(
        body, info, std::string(kToken), device, &results_);
  }

  // Declared before the other members, so the override is in force before any test body runs.
  fleetdesk::ScopedPolicyVerificationKey key_{Anchor().PublicKeyDer(),
                                              "testkey1"};
  RVFleetdeskMessages::ValidationResults results_;
  RVLogCapture logs_;
};

// Unparsable bytes, an empty body and a reply with no policies must each give nothing, and none of
// them produces a validation result.
TEST_F(PoliciesFromResponseTest, RepliesWithoutPolicies) {
  EXPECT_EQ(Run("\xff"), std::nullopt);
  EXPECT_EQ(logs_.Count("Failed parse DM response."), 1);
  // An empty body parses but holds no policy.
  EXPECT_EQ(Run(""), std::nullopt);
  EXPECT_EQ(Run(Reply({})), std::nullopt);
  EXPECT_EQ(logs_.Count("DM response does not have any policies."), 2);
  EXPECT_TRUE(results_.empty());
}

// Policies b and a carry rotation data. A second a is a duplicate, and c has the wrong DM token.
// The map keeps the first a and sets the rotation record to the first accepted policy (b). Only c,
// rejected, is reported.
TEST_F(PoliciesFromResponseTest, DuplicatesAndTheSigningKeyRecord) {
  PolicyFetchResponse first = Policy("a", 1, true);
  // An unknown field shows the stored policy is the fetched message re-serialized whole.
  first.mutable_unknown_fields()->AddVarint(1000, 5);  // kept when stored
  const auto answer =
      Run(Reply({Policy("b", 1, true), first, Policy("a", 2, true),
                 Policy("c", 3, true, "other-token"), Policy("d", 1, true)}));
  ASSERT_TRUE(answer.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : *answer) keys.push_back(key);
  // std::map iterates in key order, so the rotation record's key sorts before the lowercase types.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"CachedPolicyInfo", "a", "b", "d"}));
  EXPECT_EQ(answer->at("CachedPolicyInfo"), answer->at("b"));
  EXPECT_EQ(answer->at("a"), fleetdesk::SerializeWireMessage(first));
  EXPECT_EQ(logs_.Count("Duplicate PolicyFetchResponse for type: a."), 1);
  // Only the invalid policy is worth reporting.
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0]->status(), RVPolicyValidationStatusBadDmToken);
}

// Policy x is rejected for its token. The second a is a duplicate, yet it is the first accepted
// policy with rotation data, so it becomes the rotation record. The later b's rotation data is
// ignored.
TEST_F(PoliciesFromResponseTest,
       ADuplicateStillBringsTheFirstSigningKeyRecord) {
  // The cache already knows Signing as the new key, matching the old_key passed to the rotated
  // policies.
  auto info = RVCachedPolicyInfo::cachedPolicyInfo();
  info->setTheNewPublicKey(Signing().PublicKeyDer());
  const auto answer =
      Run(Reply({Policy("a", 1, false), Policy("x", 1, false, "other-token"),
                 Policy("a", 2, true, kToken, &Signing()),
                 Policy("b", 3, true, kToken, &Signing())}),
          kDevice, info);
  ASSERT_TRUE(answer.has_value());
  // The map holds the rotation record, a and b; x is absent.
  EXPECT_EQ(answer->size(), 3u);
  PolicyFetchResponse stored;
  ASSERT_TRUE(
      fleetdesk::ParseWireMessage(answer->at("CachedPolicyInfo"), &stored)
          .ok());
  PolicyData data;
  ASSERT_TRUE(fleetdesk::ParseWireMessage(stored.policy_data(), &data).ok());
  // The rotation record comes from the second a (timestamp 2), while the entry for a keeps the
  // first one (timestamp 1).
  EXPECT_EQ(data.timestamp(), 2);
  ASSERT_TRUE(fleetdesk::ParseWireMessage(answer->at("a"), &stored).ok());
  ASSERT_TRUE(fleetdesk::ParseWireMessage(stored.policy_data(), &data).ok());
  EXPECT_EQ(data.timestamp(), 1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0]->status(), RVPolicyValidationStatusBadDmToken);
}

TEST_F(PoliciesFromResponseTest, NoValidatorAnswersNothing) {
  // Without a device id no validator can be made, so the whole answer is nothing.
  EXPECT_EQ(Run(Reply({Policy("a", 1, true)}), std::nullopt), std::nullopt);
  EXPECT_EQ(logs_.Count("Failed to create policy validator."), 1);
  EXPECT_TRUE(results_.empty());
  // Without a list to fill, the answer is the same.
  EXPECT_TRUE(RVFleetdeskMessages::policiesFromResponse(
                  Reply({Policy("a", 1, true)}), nullptr, std::string(kToken),
                  std::string(kDevice), nullptr)
                  .has_value());
}

}  // namespace
