// Two things absl::Status offers only through its internals: a status that is
// not OK while its code reads OK (the representation of an error-space code
// that maps to no canonical one), and the printer of payloads that ToString()
// uses. This file is the one place that touches them; the first relies on the
// status's layout, which status_internals.cc checks at compile time and
// status_internals_test.cc at run time.

#ifndef COMPAT_ABSL_ADAPTERS_STATUS_INTERNALS_H_
#define COMPAT_ABSL_ADAPTERS_STATUS_INTERNALS_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace absl_adapters {

// A status whose ok() is false while code() is kOk, with `message` (empty
// allowed) and no payload. Should abseil's representation ever stop allowing
// it, an UNKNOWN status with the message instead.
absl::Status MakeNonOkStatusWithOkCode(absl::string_view message);

// Prints a payload for ToString(): the text for the payload under `type_url`,
// or nothing to let abseil print the bytes.
using StatusPayloadPrinter = absl::optional<std::string> (*)(
    absl::string_view type_url, const absl::Cord& payload);
// Installs the process's printer. Once only: abseil refuses to replace a
// printer by another, or by none.
void SetStatusPayloadPrinter(StatusPayloadPrinter printer);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_STATUS_INTERNALS_H_
