/*
 * Reports the machine's platform expert device from the DMI folder under the system root. A
 * missing folder means no device, and a readable, non-blank product_serial file gives the device's
 * trimmed serial number.
 */
#include "platform/system/platform_expert.h"

#include <sys/stat.h>

#include "absl/strings/ascii.h"
#include "platform/foundation/file_manager.h"
#include "platform/system/system_root.h"

namespace platform {

std::optional<PlatformExpertDevice> MatchPlatformExpertDevice() {
  const std::string folder = SystemPath("/sys/class/dmi/id");
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  PlatformExpertDevice device;
  if (std::optional<std::string> text =
          FileManager::defaultManager().contentsAtPath(folder +
                                                       "/product_serial")) {
    std::string serial(absl::StripAsciiWhitespace(*text));
    // A file holding only white space leaves serial_number unset rather than "".
    if (!serial.empty()) device.serial_number = std::move(serial);
  }
  return device;
}

}  // namespace platform
