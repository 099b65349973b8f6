/*
 * Wraps the JSON library so failures come back as absl::Status values and no call throws: text is
 * written with the error handler set to ignore and parsed with exceptions turned off.
 * JsonFindMember is the one lookup, and the typed getters JsonGetString and JsonGetInt build on
 * it, each finding the member, then checking its type before reading it, so a wrong type becomes
 * InvalidArgument instead of an exception.
 */
#include "privacy/net/tundra/utils/json_util.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace privacy::tundra::utils {

std::string JsonToString(const nlohmann::json& json) {
  if (json.is_null()) return "";
  // The ignore handler makes dump skip invalid UTF-8 bytes where the default handler would throw.
  return json.dump(/*indent=*/-1, /*indent_char=*/' ', /*ensure_ascii=*/false,
                   nlohmann::json::error_handler_t::ignore);
}

absl::StatusOr<nlohmann::json> StringToJson(absl::string_view text) {
  // With allow_exceptions false, malformed text yields a discarded value instead of a throw, and
  // that is what the check below looks for.
  nlohmann::json json =
      nlohmann::json::parse(text.begin(), text.end(), /*cb=*/nullptr,
                            /*allow_exceptions=*/false,
                            /*ignore_comments=*/false);
  if (json.is_discarded()) {
    return absl::InternalError("Failed to convert string to JSON object.");
  }
  return json;
}

const nlohmann::json* JsonFindMember(const nlohmann::json& json,
                                     absl::string_view key) {
  // Arrays and scalars have no members, so they give null here before find is reached.
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

namespace {

absl::Status MissingMember(const std::string& key) {
  return absl::InvalidArgumentError(absl::StrCat("missing ", key, "."));
}

}  // namespace

absl::StatusOr<std::string> JsonGetString(const nlohmann::json& json,
                                          const std::string& key) {
  const nlohmann::json* member = JsonFindMember(json, key);
  if (member == nullptr) return MissingMember(key);
  if (!member->is_string()) {
    return absl::InvalidArgumentError(absl::StrCat(key, " is not a string"));
  }
  // The type was checked above, so get_ref cannot throw; the string is copied into the result.
  return member->get_ref<const std::string&>();
}

absl::StatusOr<int64_t> JsonGetInt(const nlohmann::json& json,
                                   const std::string& key) {
  const nlohmann::json* member = JsonFindMember(json, key);
  if (member == nullptr) return MissingMember(key);
  // is_number_integer is also true for unsigned values, so unsigned is tested first and read as
  // uint64_t; the cast wraps values above INT64_MAX, 18446744073709551615 becoming -1.
  // Floating-point values fail both tests.
  if (member->is_number_unsigned()) {
    return static_cast<int64_t>(member->get<uint64_t>());
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  return absl::InvalidArgumentError(absl::StrCat(key, " is not an integer"));
}

}  // namespace privacy::tundra::utils
