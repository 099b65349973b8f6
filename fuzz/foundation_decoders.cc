// libFuzzer target for the foundation stand-in's decoders of outside bytes,
// and for the start options that reach the engine's configuration.
//
// The first input byte picks what the rest is:
//   0: an XML property list (an Info.plist);
//   1: a value in its archive byte form; what decodes must encode and decode
//      again to the same bytes;
//   2: a keyed archive of the status-details object, restored with secure
//      coding;
//   3 and up: a value in its archive byte form taken as the tunnel's start
//      options (a dictionary) and turned into the engine configuration, whose
//      durations must then be positive.
// Build with fuzz/build.sh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusDetails.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraConfig.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/foundation/value.h"
#include "platform/foundation/value_coding.h"

namespace {

void RoundTrip(absl::string_view bytes) {
  absl::StatusOr<platform::Value> value = platform::DecodeValue(bytes);
  if (!value.ok()) return;
  // Compared as bytes: a NaN inside would never equal itself as a value.
  const std::string encoded = platform::EncodeValue(*value);
  absl::StatusOr<platform::Value> again = platform::DecodeValue(encoded);
  CHECK_OK(again.status());
  CHECK(platform::EncodeValue(*again) == encoded);
}

void StartOptions(absl::string_view bytes) {
  absl::StatusOr<platform::Value> value = platform::DecodeValue(bytes);
  if (!value.ok() || !value->is_dictionary()) return;
  const privacy::tundra::TundraConfig config =
      ZarnTundraConfigFromOptions(*value->dictionary());
  if (config.has_rekey_duration()) {
    CHECK(config.rekey_duration().seconds() > 0 ||
          config.rekey_duration().nanos() > 0);
  }
  if (config.has_periodic_health_check_duration()) {
    CHECK_GT(config.periodic_health_check_duration().seconds(), 0);
  }
  if (config.has_reconnector_config()) {
    const auto& reconnector = config.reconnector_config();
    if (reconnector.has_initial_time_to_reconnect_msec()) {
      CHECK_GT(reconnector.initial_time_to_reconnect_msec(), 0u);
      CHECK_LE(reconnector.initial_time_to_reconnect_msec(), 0x7FFFFFFFu);
    }
    if (reconnector.has_session_connection_deadline_msec()) {
      CHECK_GT(reconnector.session_connection_deadline_msec(), 0u);
      CHECK_LE(reconnector.session_connection_deadline_msec(), 0x7FFFFFFFu);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const absl::string_view rest(reinterpret_cast<const char*>(data + 1),
                               size - 1);
  switch (data[0]) {
    case 0:
      (void)platform::ParsePropertyListXml(rest);
      break;
    case 1:
      RoundTrip(rest);
      break;
    case 2: {
      absl::StatusOr<std::shared_ptr<ZarnStatusDetails>> details =
          platform::KeyedUnarchiver::UnarchivedObjectOfClass<ZarnStatusDetails>(
              rest);
      if (details.ok()) CHECK(*details != nullptr);
      break;
    }
    default:
      StartOptions(rest);
      break;
  }
  return 0;
}
