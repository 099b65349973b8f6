/*
 * Checks that MakeNonOkStatusWithOkCode yields a status that is not OK while its code reads kOk.
 * This is tested for a message and for an empty one, through copies, comparisons and payloads. A
 * second test checks that an installed payload printer changes what ToString writes. It runs in a
 * child process, because a printer can be installed only once.
 */
#include "compat/absl_adapters/status_internals.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/match.h"
#include "gtest/gtest.h"

namespace {

// The representation trick holds: not OK, code OK, the message kept, and the
// status behaves as one in copies and comparisons.
TEST(StatusInternalsAdapterTest, MakesANonOkStatusWhoseCodeIsOk) {
  for (const char* message : {"hello", ""}) {
    const absl::Status status =
        absl_adapters::MakeNonOkStatusWithOkCode(message);
    EXPECT_FALSE(status.ok()) << message;
    EXPECT_EQ(status.code(), absl::StatusCode::kOk) << message;
    EXPECT_EQ(status.message(), message);
    const absl::Status copy = status;
    EXPECT_EQ(copy, status);
    // Sharing the code kOk does not make it equal to an OK status.
    EXPECT_NE(status, absl::OkStatus());
    absl::Status with_payload = status;
    with_payload.SetPayload("type.test/p", absl::Cord("v"));
    EXPECT_FALSE(with_payload.ok());
    EXPECT_EQ(with_payload.code(), absl::StatusCode::kOk);
    EXPECT_FALSE(status.GetPayload("type.test/p")
                     .has_value());  // The copy was unshared before the change.
  }
}

absl::optional<std::string> Printer(absl::string_view type_url,
                                    const absl::Cord& payload) {
  // Other type URLs get no text, so abseil prints their bytes, as the raw payload 'xyz' shows in
  // the expected output.
  if (type_url != "type.test/printed") return absl::nullopt;
  return "printed:" + std::string(payload);
}

void PrintWithAndWithoutThePrinter() {
  absl::Status printed = absl::InternalError("m");
  printed.SetPayload("type.test/printed", absl::Cord("abc"));
  absl::Status raw = absl::InternalError("m");
  raw.SetPayload("type.test/raw", absl::Cord("xyz"));
  // Before the printer is installed, the payload prints as its bytes, 'abc'.
  std::fprintf(
      stderr, "without: %s\n",
      printed.ToString(absl::StatusToStringMode::kWithEverything).c_str());
  absl_adapters::SetStatusPayloadPrinter(Printer);
  std::fprintf(
      stderr, "with: %s %s\n",
      printed.ToString(absl::StatusToStringMode::kWithEverything).c_str(),
      raw.ToString(absl::StatusToStringMode::kWithEverything).c_str());
  // EXPECT_EXIT matches the exit code 0 and the stderr lines.
  std::exit(0);
}

// The printer is once per process: the test runs in a child.
TEST(StatusInternalsAdapterTest, PayloadPrinterIsUsedByToString) {
  EXPECT_EXIT(PrintWithAndWithoutThePrinter(), testing::ExitedWithCode(0),
              "without: INTERNAL: m \\[type.test/printed='abc'\\]\n"
              "with: INTERNAL: m \\[type.test/printed='printed:abc'\\] "
              "INTERNAL: m \\[type.test/raw='xyz'\\]\n");
}

}  // namespace
