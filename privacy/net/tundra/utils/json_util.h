#ifndef PRIVACY_NET_TUNDRA_UTILS_JSON_UTIL_H_
#define PRIVACY_NET_TUNDRA_UTILS_JSON_UTIL_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

// The text form of the engine's hand-written control-plane bodies. Objects are
// the library's default ordered maps, so members always come out sorted by
// name, byte-wise. Nothing here throws: the JSON library is used only through
// its non-throwing calls, and every member is type-checked before it is read.
namespace privacy::tundra::utils {

// Compact text (no blanks or line breaks), non-ASCII characters written as
// UTF-8 rather than escaped, invalid UTF-8 bytes in strings left out. A null
// value gives the empty string, not "null".
std::string JsonToString(const nlohmann::json& json);

// Parses any well-formed JSON text, a bare scalar included (callers check the
// type); comments are not accepted. Malformed text gives Internal "Failed to
// convert string to JSON object.".
absl::StatusOr<nlohmann::json> StringToJson(absl::string_view text);

// The member `key` of an object; null when `json` is no object or has no such
// member.
const nlohmann::json* JsonFindMember(const nlohmann::json& json,
                                     absl::string_view key);

// The string member `key` of an object. InvalidArgument "<key> is not a string"
// when the member has another type; "missing <key>." when the member is absent
// or `json` is no object.
absl::StatusOr<std::string> JsonGetString(const nlohmann::json& json,
                                          const std::string& key);

// The integer member `key` of an object, signed or unsigned in the text (a
// large unsigned value wraps into the signed range). InvalidArgument "<key> is
// not an integer" for any other type, a floating-point number included;
// "missing <key>." as above.
absl::StatusOr<int64_t> JsonGetInt(const nlohmann::json& json,
                                   const std::string& key);

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_JSON_UTIL_H_
