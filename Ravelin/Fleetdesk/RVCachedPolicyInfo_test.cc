/*
 * Tests RVCachedPolicyInfo::parseFromData against responses that Response builds from a Stored
 * description. The tests check a new record's unset fields and the fields of each parsed record.
 * For every rejection they check a null result with exactly one error line carrying the expected
 * prefix. Each case captures its own log lines with RVLogCapture.
 */
#include "Ravelin/Fleetdesk/RVCachedPolicyInfo.h"

#include <optional>
#include <string>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "gtest/gtest.h"
#include "platform/updater/log_capture.h"

namespace {

using enterprise_management::PolicyData;
using enterprise_management::PolicyFetchResponse;
using enterprise_management::PublicKeyVerificationData;
using platform::logger::Level;

// This must equal the tag parseFromData logs under, or the debug-line check never matches.
constexpr char kParse[] = "+[RVCachedPolicyInfo parseFromData:]";

// The defaults make a valid stored response: timestamp 1700, verification data with key "KEY", and
// no version. Cases change single fields through designated initializers, for example {.version =
// 0}.
struct Stored {
  std::optional<int64_t> timestamp = 1700;
  bool verification = true;
  std::optional<std::string> key = "KEY";
  std::optional<int32_t> version;
};

// Nests the messages as parseFromData unpacks them. Serialized PolicyData goes into policy_data,
// and serialized verification data goes into new_public_key_verification_data.
std::string Response(const Stored& stored) {
  PolicyData data;
  if (stored.timestamp) data.set_timestamp(*stored.timestamp);
  PolicyFetchResponse response;
  response.set_policy_data(fleetdesk::SerializeWireMessage(data));
  // With verification false the field is never set, which is the condition for the
  // missing-verification error.
  if (stored.verification) {
    PublicKeyVerificationData verification;
    if (stored.key) verification.set_new_public_key(*stored.key);
    if (stored.version)
      verification.set_new_public_key_version(*stored.version);
    verification.set_domain("example.com");
    response.set_new_public_key_verification_data(
        fleetdesk::SerializeWireMessage(verification));
  }
  return fleetdesk::SerializeWireMessage(response);
}

TEST(RVCachedPolicyInfoTest, ANewRecordIsUnset) {
  auto info = RVCachedPolicyInfo::cachedPolicyInfo();
  EXPECT_EQ(info->versionOfNewPublicKey(), -1);
  EXPECT_EQ(info->theNewPublicKey(), std::nullopt);
  EXPECT_EQ(info->timestamp(), 0);
}

TEST(RVCachedPolicyInfoTest, TheRecordOfAStoredResponse) {
  struct Case {
    const char* name;
    Stored stored;
    int32_t version;
    std::string key;
  };
  // Every case expects timestamp 1700. Version 0 must stay 0 rather than -1, and an absent key
  // must read as "".
  const Case cases[] = {
      {"without a version", {}, -1, "KEY"},
      {"version 0 is a version", {.version = 0}, 0, "KEY"},
      {"version 7", {.version = 7}, 7, "KEY"},
      {"no key: an empty one", {.key = std::nullopt, .version = 3}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RVLogCapture logs;
    auto info = RVCachedPolicyInfo::parseFromData(Response(c.stored));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->versionOfNewPublicKey(), c.version);
    EXPECT_EQ(info->theNewPublicKey(), c.key);
    EXPECT_EQ(info->timestamp(), 1700);
    EXPECT_TRUE(
        logs.Contains(Level::kDebug, kParse, "Loaded DM policy cached info."));
  }
}

TEST(RVCachedPolicyInfoTest, NoRecordWithoutTimestampOrVerificationData) {
  PolicyFetchResponse bad_data;
  // The outer response frames correctly, so this case gets past the first parse and fails only on
  // the policy data inside.
  bad_data.set_policy_data("\x1A\x01\xFF");  // request token: FF
  PolicyFetchResponse bad_verification;
  PolicyData data;
  data.set_timestamp(5);
  bad_verification.set_policy_data(fleetdesk::SerializeWireMessage(data));
  // The timestamp is present, so this case reaches the last check and fails only when the
  // verification data is parsed.
  bad_verification.set_new_public_key_verification_data("\x12\x01\xFF");

  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  };
  // The cases follow the order of the checks in parseFromData, one failure point each.
  const Case cases[] = {
      {"bytes that are no response", "\x0F",
       "RVCachedPolicyInfo: failed to parse cached policy info data: "},
      {"policy data that does not parse",
       fleetdesk::SerializeWireMessage(bad_data),
       "RVCachedPolicyInfo: invalid policy data in the cached response: "},
      {"no timestamp", Response({.timestamp = std::nullopt}),
       "RVCachedPolicyInfo: missing required timestamp in cached policy info "
       "data."},
      {"no verification data", Response({.verification = false}),
       "RVCachedPolicyInfo: missing public key verification data in "
       "response."},
      {"verification data that does not parse",
       fleetdesk::SerializeWireMessage(bad_verification),
       "RVCachedPolicyInfo: invalid public key verification data in cached "
       "policy: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RVLogCapture logs;
    EXPECT_EQ(RVCachedPolicyInfo::parseFromData(c.bytes), nullptr);
    // Exactly one line must be logged at error level. rfind(line, 0) == 0 tests that the line
    // starts with the expected text, because some messages continue with the status text.
    ASSERT_EQ(logs.calls().size(), 1u);
    EXPECT_EQ(logs.calls()[0].level, Level::kError);
    EXPECT_EQ(logs.calls()[0].text.rfind(c.line, 0), 0u)
        << logs.calls()[0].text;
  }
}

}  // namespace
