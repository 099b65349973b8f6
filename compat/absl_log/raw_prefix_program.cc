// Prints raw log prefixes of fixed times before anything has loaded the local
// time zone, when they are in UTC. Run by startup_test.cc.

#include <cstdint>
#include <cstdio>

#include "absl/base/log_severity.h"
#include "absl/log/internal/log_format.h"
#include "absl/time/time.h"
#include "absl/types/span.h"

namespace {

void PrintRawPrefix(int64_t unix_micros) {
  char storage[64];
  absl::Span<char> buf(storage);
  const size_t n = absl::log_internal::FormatLogPrefix(
      absl::LogSeverity::kInfo, absl::FromUnixMicros(unix_micros), 7, "a.cc", 1,
      absl::log_internal::PrefixFormat::kRaw, buf);
  std::printf("%.*s\n", static_cast<int>(n), storage);
}

}  // namespace

int main() {
  PrintRawPrefix(951786123000000);  // 2000-02-29 01:02:03 UTC.
  PrintRawPrefix(-500000);          // Half a second before 1970.
  return 0;
}
