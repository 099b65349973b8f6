#ifndef PLATFORM_NETWORK_NETWORK_PATH_H_
#define PLATFORM_NETWORK_NETWORK_PATH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"

namespace platform {

// Whether a path can carry traffic. The numbers are the platform's.
enum class PathStatus {
  kInvalid = 0,
  // Usable now.
  kSatisfied = 1,
  // Not usable.
  kUnsatisfied = 2,
  // Not usable now, but could come up on demand (a connection would bring
  // it up).
  kSatisfiable = 3,
};

// The kind of a network interface. The numbers are the platform's.
enum class InterfaceType {
  kOther = 0,
  kWifi = 1,
  kCellular = 2,
  kWired = 3,
  kLoopback = 4,
};

// The platform's name of an interface type: "other", "wifi", "cellular",
// "wired", "loopback"; "" for a number outside the enumeration.
absl::string_view InterfaceTypeName(InterfaceType type);

struct PathInterface {
  uint32_t index = 0;
  std::string name;
  InterfaceType type = InterfaceType::kOther;

  friend bool operator==(const PathInterface&, const PathInterface&) = default;
};

// An endpoint as a path reports its gateways. The numbers of the types are
// the platform's.
struct PathEndpoint {
  enum class Type {
    kInvalid = 0,
    // A numeric address and port.
    kAddress = 1,
    // A host name and port.
    kHost = 2,
    kBonjourService = 3,
    kUrl = 4,
  };

  static PathEndpoint Address(std::string address, uint16_t port);
  static PathEndpoint Host(std::string hostname, uint16_t port);
  static PathEndpoint Url(std::string url);

  Type type = Type::kInvalid;
  // The address text (kAddress) or the host name (kHost).
  std::string host;
  uint16_t port = 0;
  // kUrl only.
  std::string url;

  friend bool operator==(const PathEndpoint&, const PathEndpoint&) = default;
};

// What the system knows of the device's route to the outside world at one
// moment: whether it is usable, the interfaces it uses (first the one of the
// preferred route), the gateways, and the address families it offers. A plain
// value; monitors hand it around as std::shared_ptr<const NetworkPath>.
struct NetworkPath {
  PathStatus status = PathStatus::kInvalid;
  std::vector<PathInterface> interfaces;
  std::vector<PathEndpoint> gateways;
  bool has_ipv4 = false;
  bool has_ipv6 = false;

  // Whether one of the path's interfaces is of `type`.
  bool UsesInterfaceType(InterfaceType type) const;

  // One line, e.g. "satisfied (interfaces: wlan0 (wifi), eth0 (wired); ipv4,
  // ipv6)" or "unsatisfied (no interfaces)".
  std::string description() const;

  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_NETWORK_PATH_H_
