#ifndef PLATFORM_FOUNDATION_BUNDLE_H_
#define PLATFORM_FOUNDATION_BUNDLE_H_

#include <memory>
#include <optional>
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

  // The bundle of the loaded image (the program or a shared library) that
  // holds `address`, as the bundle of a class is found: the image's folder,
  // whose information property list is "Resources/Info.plist" in it, as in a
  // framework's version folder. Its information dictionary is empty when that
  // file is missing or no dictionary. Null when no loaded image holds the
  // address. Tests replace the answer with ScopedImageBundle.
  static std::shared_ptr<const Bundle> ForImageContaining(const void* address);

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

// Makes `bundle` (null: no bundle) the answer of Bundle::ForImageContaining
// for every address, for its lifetime.
class ScopedImageBundle {
 public:
  explicit ScopedImageBundle(std::shared_ptr<const Bundle> bundle);
  ~ScopedImageBundle();
  ScopedImageBundle(const ScopedImageBundle&) = delete;
  ScopedImageBundle& operator=(const ScopedImageBundle&) = delete;

 private:
  std::optional<std::shared_ptr<const Bundle>> previous_;
};

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_BUNDLE_H_
