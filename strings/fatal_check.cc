#include "strings/fatal_check.h"

#include <cstdlib>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"

namespace strings::fatal_check_internal {

void Fail(absl::string_view condition, absl::string_view message,
          const char* file, int line) {
  LOG(FATAL).AtLocation(file, line)
      << absl::StrFormat("Check %s failed: %s", condition, message);
  std::abort();  // LOG(FATAL) has aborted already; this tells the compiler so.
}

}  // namespace strings::fatal_check_internal
