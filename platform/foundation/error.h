#ifndef PLATFORM_FOUNDATION_ERROR_H_
#define PLATFORM_FOUNDATION_ERROR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/value.h"

namespace platform {

class Error;
// Errors travel as shared, immutable objects; null means "no error".
using ErrorPtr = std::shared_ptr<const Error>;

// The user-info key of an error's human-readable description.
inline constexpr absl::string_view kLocalizedDescriptionKey =
    "NSLocalizedDescription";
// The domain of errors made from an errno value (code = the errno value).
inline constexpr absl::string_view kPosixErrorDomain = "platform.posix";

// An error object: a domain, a code within it, and a user-info dictionary whose
// entries are property-list values or objects (an error may carry, say, a
// details object that its receiver inspects).
class Error final : public Codable {
 public:
  using UserInfoEntry = std::variant<Value, std::shared_ptr<const Object>>;
  using UserInfo = std::map<std::string, UserInfoEntry, std::less<>>;

  static constexpr absl::string_view kClassName = "Error";

  static ErrorPtr Create(std::string domain, int64_t code,
                         UserInfo user_info = {});
  // An error of kPosixErrorDomain for `errno_value`, described by the system's
  // text for it.
  static ErrorPtr FromErrno(int errno_value);

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const UserInfo& user_info() const { return user_info_; }

  // The string under kLocalizedDescriptionKey; otherwise a generic text naming
  // the domain and the code.
  std::string localized_description() const;

  // The user-info value under `key`, or null when absent or when the entry is
  // an object.
  const Value* UserInfoValue(absl::string_view key) const;
  // The user-info object under `key` if it is a T; null otherwise.
  template <typename T>
  std::shared_ptr<const T> UserInfoObject(absl::string_view key) const {
    return std::dynamic_pointer_cast<const T>(UserInfoObjectEntry(key));
  }

  absl::string_view class_name() const override { return kClassName; }
  // Error Domain=<domain> Code=<code> "<localized description>"
  // UserInfo={<key>=<entry>, ...}
  std::string description() const override;
  // Errors are equal when their domains, codes and user infos are (objects in
  // the user info compare with isEqual); the hash covers domain and code.
  bool isEqual(const Object* other) const override;
  uint64_t hash() const override;

  // Secure coding. Value entries and codable objects are archived; other
  // objects cannot be and are left out. Decoding an error needs the classes of
  // its user-info objects in the allowed list besides Error itself.
  static bool SupportsSecureCoding() { return true; }
  void EncodeWithCoder(KeyedArchiver& coder) const override;
  static std::shared_ptr<Error> InitWithCoder(const KeyedUnarchiver& coder);

  Error(std::string domain, int64_t code, UserInfo user_info)
      : domain_(std::move(domain)),
        code_(code),
        user_info_(std::move(user_info)) {}

 private:
  std::shared_ptr<const Object> UserInfoObjectEntry(
      absl::string_view key) const;

  std::string domain_;
  int64_t code_;
  UserInfo user_info_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_ERROR_H_
