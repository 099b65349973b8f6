// A status that is not OK while its code reads OK: the representation of an
// error-space code that maps to no canonical code. abseil offers no public way
// to make one; the adapter sets the code inside the status's own
// representation.

#include "compat/absl_adapters/status_internals.h"
#include "util/task/status.h"

namespace util::status_internal {

absl::Status MakeNonOkStatusWithOkCode(absl::string_view message) {
  return absl_adapters::MakeNonOkStatusWithOkCode(message);
}

}  // namespace util::status_internal
