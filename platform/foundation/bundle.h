#ifndef PLATFORM_FOUNDATION_BUNDLE_H_
#define PLATFORM_FOUNDATION_BUNDLE_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/value.h"

namespace platform {

// What a program knows about its own bundle: the information property list
// (Info.plist) and the identifier in it.
class Bundle {
 public:
  // The key of the bundle identifier in the information property list.
  static constexpr absl::string_view kIdentifierKey = "CFBundleIdentifier";

  Bundle() = default;
  explicit Bundle(Value::Dictionary info) : info_(std::move(info)) {}

  // Reads an XML Info.plist whose top-level value is a dictionary.
  static absl::StatusOr<Bundle> FromInfoPlistFile(const std::string& path);

  // The running program's bundle. Loaded once, from the Info.plist beside the
  // executable's folder
  // ("<folder of the executable>/../Info.plist", as in a bundle's Contents
  // folder) or else in it; a program without one has an empty bundle. Tests
  // replace it with ScopedMainBundle.
  static std::shared_ptr<const Bundle> Main();

  // The bundle identifier, or "" when the Info.plist has none.
  std::string identifier() const;
  // The Info.plist value under `key`, or null.
  const Value* ObjectForInfoDictionaryKey(absl::string_view key) const;
  const Value::Dictionary& info_dictionary() const { return info_; }

 private:
  Value::Dictionary info_;
};

// Makes `bundle` the main bundle for its lifetime.
class ScopedMainBundle {
 public:
  explicit ScopedMainBundle(Bundle bundle);
  ~ScopedMainBundle();
  ScopedMainBundle(const ScopedMainBundle&) = delete;
  ScopedMainBundle& operator=(const ScopedMainBundle&) = delete;

 private:
  std::shared_ptr<const Bundle> previous_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_BUNDLE_H_
