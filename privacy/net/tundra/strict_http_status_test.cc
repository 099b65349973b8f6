/*
 * Checks that only 200 succeeds, that 201 through 299 become Unknown with the code in the message,
 * and that every other code matches the shared table.
 */
#include "privacy/net/tundra/strict_http_status.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra {
namespace {

TEST(GetStatusForHttpStatusStrictTest, OnlyTwoHundredSucceeds) {
  EXPECT_TRUE(GetStatusForHttpStatusStrict(200, "OK").ok());
  for (int code : {201, 204, 299}) {
    EXPECT_EQ(GetStatusForHttpStatusStrict(code, "Created"),
              absl::UnknownError(absl::StrCat("Unexpected HTTP status ", code)))
        << code;
  }
  // Every other code follows the shared table, 412's details included.
  for (int code : {0, 199, 302, 400, 403, 408, 412, 429, 500, 503, 600}) {
    EXPECT_EQ(GetStatusForHttpStatusStrict(code, "reason"),
              utils::GetStatusForHttpStatus(code, "reason"))
        << code;
  }
}

}  // namespace
}  // namespace privacy::tundra
