/*
 * Computes the process's physical memory footprint by reading /proc/self/status and adding the
 * RssAnon, RssShmem and VmSwap lines, each converted from kB to bytes. The parser is exposed
 * separately so its rules can be tested on fixed text. A process-wide atomic counter, raised by
 * ScopedTaskFootprintFailure for as long as one lives, makes the live query fail before it touches
 * the file.
 */
#include "platform/system/memory_footprint.h"

#include <atomic>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace platform {
namespace {

// A counter rather than a flag, so overlapping ScopedTaskFootprintFailure objects keep the query
// failing until the last one is destroyed.
std::atomic<int> g_forced_failures{0};

constexpr char kProcSelfStatus[] = "/proc/self/status";

// The value of one "Name:   123 kB" line in bytes; nullopt when absent.
absl::StatusOr<std::optional<uint64_t>> FieldBytes(absl::string_view text,
                                                   absl::string_view name) {
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    // The colon must follow the name directly. A line such as "RssAnonX:" therefore does not match
    // "RssAnon".
    if (!absl::ConsumePrefix(&line, name) || !absl::ConsumePrefix(&line, ":")) {
      continue;
    }
    line = absl::StripAsciiWhitespace(line);
    // The first line that matches decides the result. If it has no "kB" unit, the lookup fails
    // instead of searching further.
    if (!absl::ConsumeSuffix(&line, "kB")) {
      return absl::DataLossError(absl::StrCat("no unit in ", name));
    }
    uint64_t kilobytes = 0;
    // Anything above UINT64_MAX/1024 would wrap when multiplied. Such a value is reported as
    // malformed, just as a value that is not a number.
    if (!absl::SimpleAtoi(absl::StripAsciiWhitespace(line), &kilobytes) ||
        kilobytes > std::numeric_limits<uint64_t>::max() / 1024) {
      return absl::DataLossError(absl::StrCat("malformed ", name));
    }
    // For example, "123 kB" yields 125952 bytes.
    return kilobytes * 1024;
  }
  return std::nullopt;
}

}  // namespace

absl::StatusOr<uint64_t> PhysicalFootprintFromProcStatus(
    absl::string_view status_text) {
  uint64_t total = 0;
  // A malformed field fails the whole computation, even when that field is optional.
  for (absl::string_view name : {"RssAnon", "RssShmem", "VmSwap"}) {
    absl::StatusOr<std::optional<uint64_t>> bytes =
        FieldBytes(status_text, name);
    if (!bytes.ok()) return bytes.status();
    if (!bytes->has_value()) {
      // Only the anonymous pages are essential; the other two are missing on
      // kernels built without shared memory or swap.
      if (name == "RssAnon") return absl::NotFoundError("no RssAnon");
      continue;
    }
    total += **bytes;
  }
  return total;
}

absl::StatusOr<uint64_t> TaskPhysicalFootprint() {
  if (g_forced_failures.load() > 0) {
    return absl::UnavailableError("footprint query failed (forced)");
  }
  std::ifstream file(kProcSelfStatus);
  if (!file) return absl::UnavailableError("cannot read /proc/self/status");
  std::stringstream text;
  text << file.rdbuf();
  return PhysicalFootprintFromProcStatus(text.str());
}

ScopedTaskFootprintFailure::ScopedTaskFootprintFailure() {
  g_forced_failures.fetch_add(1);
}

ScopedTaskFootprintFailure::~ScopedTaskFootprintFailure() {
  g_forced_failures.fetch_sub(1);
}

}  // namespace platform
