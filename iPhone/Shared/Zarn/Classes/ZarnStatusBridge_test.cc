/*
 * Tests the status bridge in both directions, and the ZarnStatusDetails object's description and
 * archiving. A helper builds a FailedPrecondition status with a disallowed-country details
 * payload. Several tests pass that status through NSErrorFromZarnStatus and check the resulting
 * domain, code, description and details. A table test maps hand-made errors back to statuses,
 * covering foreign, missing, out-of-range and case-differing inputs. The archive tests check that
 * the details survive secure coding on their own and inside an error, and that decoding refuses an
 * error whose details class is not allowed.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"

#include <errno.h>

#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusDetails.h"
#include "platform/foundation/keyed_archiver.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra {
namespace {

// FailedPrecondition has canonical code 9, and the DISALLOWED_COUNTRY payload surfaces as detail
// code 1 on the error side.
absl::Status DisallowedCountry() {
  absl::Status status = absl::FailedPreconditionError("Disallowed country: XX");
  privacy::zarn::ZarnStatusDetails details;
  details.set_detailed_error_code(
      privacy::zarn::ZarnStatusDetails::DISALLOWED_COUNTRY);
  utils::SetZarnStatusDetails(&status, details);
  return status;
}

TEST(ZarnStatusBridgeTest, OkGivesNoError) {
  EXPECT_EQ(NSErrorFromZarnStatus(absl::OkStatus()), nullptr);
}

TEST(ZarnStatusBridgeTest,
     DisallowedCountryCarriesDomainCodeDescriptionAndDetail) {
  const absl::Status status = DisallowedCountry();
  platform::ErrorPtr error = NSErrorFromZarnStatus(status);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "com.vantor.zarn");
  EXPECT_EQ(error->code(), 9);
  const std::string description = error->localized_description();
  EXPECT_EQ(description,
            status.ToString(absl::StatusToStringMode::kWithPayload));
  // The opening bracket is where ToString begins listing payloads after the message.
  EXPECT_TRUE(absl::StartsWith(
      description, "FAILED_PRECONDITION: Disallowed country: XX ["));
  EXPECT_TRUE(
      absl::StrContains(description, utils::kZarnStatusDetailsPayloadKey));
  // Only the localized description and the details object are expected in the user info.
  EXPECT_EQ(error->user_info().size(), 2u);
  auto details = error->UserInfoObject<ZarnStatusDetails>("ZarnStatusDetails");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->detailedErrorCode(), 1u);
}

TEST(ZarnStatusBridgeTest,
     StatusWithoutDetailsStillGetsADetailObjectWithCodeZero) {
  platform::ErrorPtr error =
      NSErrorFromZarnStatus(absl::PermissionDeniedError("no"));
  ASSERT_NE(error, nullptr);
  // 7 is PermissionDenied's canonical number, and with no payload the description is just the code
  // name and message.
  EXPECT_EQ(error->code(), 7);
  EXPECT_EQ(error->localized_description(), "PERMISSION_DENIED: no");
  auto details = error->UserInfoObject<ZarnStatusDetails>(ZarnStatusDetailsKey);
  ASSERT_NE(details, nullptr);
  // With no details payload the status yields a default record, so the detail code reads 0.
  EXPECT_EQ(details->detailedErrorCode(), 0u);
}

TEST(ZarnStatusBridgeTest,
     ConvertingBackKeepsTheCodeAndTakesTheWholeDescriptionWithoutDetails) {
  const absl::Status original = DisallowedCountry();
  const absl::Status back =
      ZarnStatusFromNSError(NSErrorFromZarnStatus(original));
  EXPECT_EQ(back.code(), absl::StatusCode::kFailedPrecondition);
  // The message coming back is the whole description, payload listing included, but no payload is
  // restored, so the details read as 0.
  EXPECT_EQ(back.message(),
            original.ToString(absl::StatusToStringMode::kWithPayload));
  EXPECT_FALSE(
      back.GetPayload(utils::kZarnStatusDetailsPayloadKey).has_value());
  EXPECT_EQ(utils::GetZarnStatusDetails(back).detailed_error_code(), 0);
}

TEST(ZarnStatusBridgeTest, ErrorsToStatuses) {
  struct Case {
    const char* name;
    platform::ErrorPtr error;
    absl::StatusCode code;
    std::string message;
  };
  // User info holding only a localized description, for cases whose message should come from it.
  platform::Error::UserInfo described{
      {std::string(platform::kLocalizedDescriptionKey),
       platform::Value("text")}};
  // Errors without a description fall back to the platform's generic text naming domain and code.
  // The 2^32 code fails the range check and becomes Unknown instead of wrapping to 0.
  const Case cases[] = {
      {"foreign POSIX error", platform::Error::FromErrno(ECONNREFUSED),
       absl::StatusCode::kInternal, "Connection refused"},
      {"nil error", nullptr, absl::StatusCode::kInternal, ""},
      {"own domain, code 0", platform::Error::Create("com.vantor.zarn", 0),
       absl::StatusCode::kOk, ""},
      {"own domain, deadline",
       platform::Error::Create("com.vantor.zarn", 4, described),
       absl::StatusCode::kDeadlineExceeded, "text"},
      {"own domain without description",
       platform::Error::Create("com.vantor.zarn", 4),
       absl::StatusCode::kDeadlineExceeded,
       "The operation could not be completed. (com.vantor.zarn error 4.)"},
      {"own domain, code beyond the code type",
       platform::Error::Create("com.vantor.zarn", int64_t{1} << 32),
       absl::StatusCode::kUnknown,
       "The operation could not be completed. (com.vantor.zarn error "
       "4294967296.)"},
      {"domain compared exactly",
       platform::Error::Create("com.vantor.ZARN", 4, described),
       absl::StatusCode::kInternal, "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const absl::Status status = ZarnStatusFromNSError(c.error);
    EXPECT_EQ(status.code(), c.code);
    // An OK status keeps no message, so the expected text only matters for failing codes.
    EXPECT_EQ(status.message(),
              c.code == absl::StatusCode::kOk ? "" : c.message);
  }
}

TEST(ZarnStatusDetailsTest, DescriptionShowsClassAddressAndCode) {
  privacy::zarn::ZarnStatusDetails record;
  record.set_detailed_error_code(privacy::zarn::ZarnStatusDetails::IPC_FAILURE);
  ZarnStatusDetails details(record);
  // The address is taken from the object itself because it differs from run to run; IPC_FAILURE
  // shows as 3.
  EXPECT_EQ(details.description(), absl::StrCat("<ZarnStatusDetails: ",
                                                platform::AddressText(&details),
                                                "; detailedErrorCode:3>"));
}

TEST(ZarnStatusDetailsTest, SecureCodingRoundTripKeepsTheCode) {
  privacy::zarn::ZarnStatusDetails record;
  record.set_detailed_error_code(
      privacy::zarn::ZarnStatusDetails::DISALLOWED_COUNTRY);
  EXPECT_TRUE(ZarnStatusDetails::SupportsSecureCoding());
  const std::string archive =
      platform::KeyedArchiver::ArchivedDataWithRootObject(
          ZarnStatusDetails(record));
  auto copy =
      platform::KeyedUnarchiver::UnarchivedObjectOfClass<ZarnStatusDetails>(
          archive);
  // Decoding goes through InitWithCoder, which rebuilds the object from a fresh record.
  ASSERT_TRUE(copy.ok()) << copy.status();
  EXPECT_EQ((*copy)->detailedErrorCode(), 1u);
  EXPECT_NE((*copy)->description().find("detailedErrorCode:1>"),
            std::string::npos);
}

TEST(ZarnStatusDetailsTest,
     ErrorObjectsRoundTripThroughAnArchiveWithTheirDetails) {
  platform::ErrorPtr error = NSErrorFromZarnStatus(DisallowedCountry());
  const std::string archive =
      platform::KeyedArchiver::ArchivedDataWithRootObject(*error);
  // Both classes must be allowed because the details object is nested in the error's user info.
  const platform::CodableClass allowed[] = {
      platform::CodableClass::Of<platform::Error>(),
      platform::CodableClass::Of<ZarnStatusDetails>()};
  auto copy =
      platform::KeyedUnarchiver::UnarchivedObjectOfClasses(archive, allowed);
  ASSERT_TRUE(copy.ok()) << copy.status();
  // The decoded root comes back as a generic object and must be cast to an error.
  auto restored = std::dynamic_pointer_cast<platform::Error>(*copy);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->domain(), ZarnErrorDomain);
  EXPECT_EQ(restored->code(), 9);
  EXPECT_EQ(restored->localized_description(), error->localized_description());
  ASSERT_NE(restored->UserInfoObject<ZarnStatusDetails>(ZarnStatusDetailsKey),
            nullptr);
  EXPECT_EQ(restored->UserInfoObject<ZarnStatusDetails>(ZarnStatusDetailsKey)
                ->detailedErrorCode(),
            1u);
  // Without the details class in the allowed list the archive is refused, not
  // half-read.
  EXPECT_FALSE(
      platform::KeyedUnarchiver::UnarchivedObjectOfClass<platform::Error>(
          archive)
          .ok());
}

}  // namespace
}  // namespace privacy::tundra
