#ifndef PLATFORM_SYSTEM_PLATFORM_EXPERT_H_
#define PLATFORM_SYSTEM_PLATFORM_EXPERT_H_

#include <optional>
#include <string>

namespace platform {

// The machine's platform expert device in the hardware registry.
struct PlatformExpertDevice {
  // Its serial-number property; nothing when the registry holds none.
  std::optional<std::string> serial_number;
};

// The first platform expert device, or nothing when the registry has none.
// Backed by the firmware's DMI table as Linux shows it: the device exists when
// "/sys/class/dmi/id" under the system root is a folder, and its serial
// number is the text of "product_serial" there without surrounding white
// space, when that file is readable (as a rule only to root) and not empty.
std::optional<PlatformExpertDevice> MatchPlatformExpertDevice();

}  // namespace platform

#endif  // PLATFORM_SYSTEM_PLATFORM_EXPERT_H_
