/*
 * Finds the running system's version. The "ProductVersion" string of a version record under the
 * system root takes precedence; when there is none, the kernel's release from uname is used. Both
 * sources go through one parser, which reads up to three leading dot-separated numbers.
 */
#include "platform/system/operating_system_version.h"

#include <sys/utsname.h>

#include <limits>
#include <optional>
#include <string>

#include "absl/strings/ascii.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/system/system_root.h"

namespace platform {
namespace {

// Gives nothing when the record is missing or does not parse, or when its ProductVersion is not a
// string. The caller then falls back to uname.
std::optional<std::string> ProductVersion() {
  std::optional<std::string> xml = FileManager::defaultManager().contentsAtPath(
      SystemPath("/System/Library/CoreServices/SystemVersion.plist"));
  if (!xml.has_value()) return std::nullopt;
  absl::StatusOr<Value> record = ParsePropertyListXml(*xml);
  if (!record.ok()) return std::nullopt;
  const Value* version = record->Find("ProductVersion");
  if (version == nullptr || !version->is_string()) return std::nullopt;
  return *version->string_value();
}

}  // namespace

OperatingSystemVersion ParseOperatingSystemVersion(absl::string_view text) {
  int64_t numbers[3] = {0, 0, 0};
  size_t at = 0;
  for (int64_t& number : numbers) {
    if (at >= text.size() || !absl::ascii_isdigit(text[at])) break;
    for (; at < text.size() && absl::ascii_isdigit(text[at]); ++at) {
      const int digit = text[at] - '0';
      // This check asks whether number*10+digit would exceed INT64_MAX. Once a number has
      // saturated it stays at the maximum, yet the remaining digits are still consumed, so a
      // following ".1" is parsed normally.
      number = number > (std::numeric_limits<int64_t>::max() - digit) / 10
                   ? std::numeric_limits<int64_t>::max()
                   : number * 10 + digit;
    }
    if (at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return {numbers[0], numbers[1], numbers[2]};
}

OperatingSystemVersion CurrentOperatingSystemVersion() {
  if (std::optional<std::string> version = ProductVersion()) {
    return ParseOperatingSystemVersion(*version);
  }
  struct utsname names;
  // If uname fails, the answer is all zeros (0.0.0).
  if (uname(&names) != 0) return {};
  return ParseOperatingSystemVersion(names.release);
}

}  // namespace platform
