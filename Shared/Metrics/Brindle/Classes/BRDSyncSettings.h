#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDSYNCSETTINGS_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDSYNCSETTINGS_H_

#include <optional>
#include <string>

#include "absl/strings/string_view.h"

// The path of the configuration-sync endpoint on its server.
inline constexpr absl::string_view BRDSyncEndpointPath =
    "/experimentsandconfigs/v1/getExperimentsAndConfigs";

// What ties the syncers to one deployment: the server of the
// configuration-sync endpoint and the maker's employee account domain. Both
// default to the build's settings (BRINDLE_SYNC_SERVER,
// BRINDLE_EMPLOYEE_DOMAIN); a host or a test may replace them before syncers
// are made. Thread-safe.
class BRDSyncSettings {
 public:
  // "<scheme>://<host>[:port]" of the server, without a trailing "/".
  static std::string serverBaseURL();
  // None goes back to the build's setting.
  static void setServerBaseURL(std::optional<std::string> baseURL);
  // The base URL followed by BRDSyncEndpointPath.
  static std::string syncEndpointURL();

  static std::string employeeAccountDomain();
  static void setEmployeeAccountDomain(std::optional<std::string> domain);
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDSYNCSETTINGS_H_
