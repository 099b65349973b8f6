/*
 * Checks the HTTP-to-status table case by case, the 412 special case, which codes IsPermanentError
 * counts as permanent, and the storage of ZarnStatusDetails as a status payload: a round trip,
 * replacement, absent and unparsable payloads, and the shape of the payload key. WithDetails
 * builds statuses that carry a chosen detail code, so that permanence can be tested apart from the
 * HTTP mapping.
 */
#include "privacy/net/tundra/utils/status.h"

#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "gtest/gtest.h"

namespace privacy::tundra::utils {
namespace {

using ::privacy::zarn::ZarnStatusDetails;

// debug defaults to empty, so callers that pass only a code get a record with just the code set.
ZarnStatusDetails Details(ZarnStatusDetails::DetailedErrorCode code,
                          std::string debug = "") {
  ZarnStatusDetails details;
  details.set_detailed_error_code(code);
  details.set_debug_details(debug);
  return details;
}

// status is taken by value, and the payload goes onto the copy that is returned.
absl::Status WithDetails(absl::Status status,
                         ZarnStatusDetails::DetailedErrorCode code) {
  SetZarnStatusDetails(&status, Details(code));
  return status;
}

TEST(GetStatusForHttpStatusTest, MapsCodesByTheTable) {
  struct Case {
    int http_status;
    absl::StatusCode code;
  };
  const Case cases[] = {
      {200, absl::StatusCode::kOk},
      {204, absl::StatusCode::kOk},
      {299, absl::StatusCode::kOk},
      {400, absl::StatusCode::kInvalidArgument},
      {401, absl::StatusCode::kUnauthenticated},
      {402, absl::StatusCode::kFailedPrecondition},
      {403, absl::StatusCode::kPermissionDenied},
      {404, absl::StatusCode::kNotFound},
      {405, absl::StatusCode::kFailedPrecondition},
      {408, absl::StatusCode::kFailedPrecondition},
      {409, absl::StatusCode::kAborted},
      {410, absl::StatusCode::kFailedPrecondition},
      {429, absl::StatusCode::kResourceExhausted},
      {430, absl::StatusCode::kFailedPrecondition},
      {498, absl::StatusCode::kFailedPrecondition},
      {499, absl::StatusCode::kCancelled},
      {500, absl::StatusCode::kInternal},
      {501, absl::StatusCode::kUnimplemented},
      {502, absl::StatusCode::kInternal},
      {503, absl::StatusCode::kUnavailable},
      {504, absl::StatusCode::kDeadlineExceeded},
      {505, absl::StatusCode::kInternal},
      {599, absl::StatusCode::kInternal},
      {199, absl::StatusCode::kUnknown},
      {300, absl::StatusCode::kUnknown},
      {302, absl::StatusCode::kUnknown},
      {399, absl::StatusCode::kUnknown},
      {600, absl::StatusCode::kUnknown},
      {0, absl::StatusCode::kUnknown},
      {-1, absl::StatusCode::kUnknown},
  };
  // For every code other than 412, a failure keeps the message unchanged and carries no details
  // payload. 412 is left out of the table because it does both.
  for (const Case& c : cases) {
    absl::Status status = GetStatusForHttpStatus(c.http_status, "the message");
    EXPECT_EQ(status.code(), c.code) << c.http_status;
    if (!status.ok()) {
      EXPECT_EQ(status.message(), "the message") << c.http_status;
      EXPECT_FALSE(status.GetPayload(kZarnStatusDetailsPayloadKey).has_value())
          << c.http_status;
    }
  }
}

TEST(GetStatusForHttpStatusTest, Http412IsAPermanentDisallowedCountry) {
  absl::Status status = GetStatusForHttpStatus(412, "ok");
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), "Disallowed country: ok");
  ZarnStatusDetails details = GetZarnStatusDetails(status);
  EXPECT_EQ(details.detailed_error_code(),
            ZarnStatusDetails::DISALLOWED_COUNTRY);
  // Only the detail code is set in the 412 case, so debug_details reads as empty.
  EXPECT_EQ(details.debug_details(), "");
  EXPECT_TRUE(IsPermanentError(status));
}

TEST(IsPermanentErrorTest, OnlyPermissionDeniedAndSomeFailedPreconditions) {
  struct Case {
    absl::Status status;
    bool permanent;
  };
  // Case mix: PermissionDenied is permanent with or without details. FailedPrecondition is
  // permanent only with LIBRARY_NOT_FOUND or DISALLOWED_COUNTRY. 408 maps to a FailedPrecondition
  // without details and so is not permanent.
  const Case cases[] = {
      {absl::PermissionDeniedError("no"), true},
      {WithDetails(absl::PermissionDeniedError("no"),
                   ZarnStatusDetails::IPC_FAILURE),
       true},
      {absl::FailedPreconditionError("no"), false},
      {WithDetails(absl::FailedPreconditionError("no"),
                   ZarnStatusDetails::IPC_FAILURE),
       false},
      {WithDetails(absl::FailedPreconditionError("no"),
                   ZarnStatusDetails::ERROR_CODE_UNKNOWN),
       false},
      {WithDetails(absl::FailedPreconditionError("no"),
                   ZarnStatusDetails::LIBRARY_NOT_FOUND),
       true},
      {WithDetails(absl::FailedPreconditionError("no"),
                   ZarnStatusDetails::DISALLOWED_COUNTRY),
       true},
      {WithDetails(absl::InternalError("no"),
                   ZarnStatusDetails::DISALLOWED_COUNTRY),
       false},
      {absl::UnauthenticatedError("no"), false},
      {absl::OkStatus(), false},
      {GetStatusForHttpStatus(403, "Forbidden"), true},
      {GetStatusForHttpStatus(408, "Request Timeout"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPermanentError(c.status), c.permanent) << c.status;
  }
}

TEST(ZarnStatusDetailsTest, RoundTripsAndReplaces) {
  absl::Status status = absl::InternalError("failed");
  SetZarnStatusDetails(&status,
                       Details(ZarnStatusDetails::IPC_FAILURE, "first"));
  // The second set replaces the first record whole, as both the code and the debug text show, and
  // leaves the message alone.
  SetZarnStatusDetails(&status,
                       Details(ZarnStatusDetails::LIBRARY_NOT_FOUND, "second"));
  ZarnStatusDetails details = GetZarnStatusDetails(status);
  EXPECT_EQ(details.detailed_error_code(),
            ZarnStatusDetails::LIBRARY_NOT_FOUND);
  EXPECT_EQ(details.debug_details(), "second");
  EXPECT_EQ(status.message(), "failed");
}

TEST(ZarnStatusDetailsTest, AbsentDetailsReadAsDefault) {
  absl::Status ok = absl::OkStatus();
  // Setting a payload on an OK status does nothing, so reading it back gives the default record,
  // the same as for a status that never had details.
  SetZarnStatusDetails(&ok, Details(ZarnStatusDetails::DISALLOWED_COUNTRY));
  EXPECT_TRUE(ok.ok());
  for (const absl::Status& status :
       {ok, absl::OkStatus(), absl::UnknownError("plain")}) {
    ZarnStatusDetails details = GetZarnStatusDetails(status);
    EXPECT_EQ(details.detailed_error_code(),
              ZarnStatusDetails::ERROR_CODE_UNKNOWN)
        << status;
    EXPECT_EQ(details.debug_details(), "") << status;
  }
}

TEST(ZarnStatusDetailsTest, UnparsablePayloadIsNotReported) {
  absl::Status status = absl::FailedPreconditionError("garbled");
  // These bytes do not parse as a ZarnStatusDetails record.
  status.SetPayload(kZarnStatusDetailsPayloadKey, absl::Cord("\xFF\xFF\xFF"));
  EXPECT_EQ(GetZarnStatusDetails(status).detailed_error_code(),
            ZarnStatusDetails::ERROR_CODE_UNKNOWN);
  // The unparsed payload reads as the default code, so this FailedPrecondition does not count as
  // permanent.
  EXPECT_FALSE(IsPermanentError(status));
}

TEST(ZarnStatusDetailsTest, PayloadKeyIsATypeUrlOf29Characters) {
  // The key must be 29 characters long and contain a slash, with a dot on each side of it.
  EXPECT_EQ(kZarnStatusDetailsPayloadKey.size(), 29u);
  const size_t slash = kZarnStatusDetailsPayloadKey.find('/');
  ASSERT_NE(slash, absl::string_view::npos);
  EXPECT_NE(kZarnStatusDetailsPayloadKey.substr(0, slash).find('.'),
            absl::string_view::npos);
  EXPECT_NE(kZarnStatusDetailsPayloadKey.substr(slash + 1).find('.'),
            absl::string_view::npos);
}

}  // namespace
}  // namespace privacy::tundra::utils
