#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRACONFIG_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRACONFIG_H_

#include "absl/strings/string_view.h"
#include "platform/foundation/value.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"

// The built-in service endpoints and data-plane host suffix that the engine
// configuration gets when the start options name none.
inline constexpr absl::string_view kZarnDefaultUlmetURL =
    "https://staging.auth.vantor.invalid/auth";
inline constexpr absl::string_view kZarnDefaultUlmetPublicSigningKeyURL =
    "https://staging.auth.vantor.invalid/publickey";
inline constexpr absl::string_view kZarnDefaultHalvaneURL =
    "https://staging.egress.vantor.invalid/addegress";
inline constexpr absl::string_view kZarnDefaultInitialDataURL =
    "https://sandbox.initialdata.vantor.invalid/v1/getInitialData";
inline constexpr absl::string_view kZarnDefaultForvikHostnameSuffix =
    ".vantor.invalid";
inline constexpr absl::string_view kZarnDefaultServiceType = "vl";

// The engine configuration that the tunnel's start options ask for. Reads
// the 22 engine keys of `options` (exact key case, e.g. "IPv6Enabled" and
// "IPGeoLevel"); a present key sets its field, an absent one leaves the
// record's default, except for the four service URLs, the service type and
// the host suffix list, which get built-in values. The data-path protocol is
// always IPsec. Other keys are ignored. No side effects, no failure.
//
// The containing app sends each key with one kind of value (text, number or
// Boolean, the host suffixes as an array of texts). A value of another kind
// counts as absent, and so does a number that its field cannot hold (not
// finite, or out of the 32-bit range where the field is 32 bits wide). The
// four durations (rekey, reconnect time, connection deadline, health check)
// also count as absent when they come out as zero or less, so that their
// defaults hold.
privacy::tundra::TundraConfig ZarnTundraConfigFromOptions(
    const platform::Value::Dictionary& options);

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRACONFIG_H_
