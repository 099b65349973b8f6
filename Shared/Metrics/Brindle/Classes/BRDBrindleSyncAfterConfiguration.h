#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLESYNCAFTERCONFIGURATION_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLESYNCAFTERCONFIGURATION_H_

#include <cstdint>
#include <string>

#include "platform/foundation/object.h"

// A host's request to sync until a package has reached a serving version.
// Immutable, so it may be shared freely.
class BRDBrindleSyncAfterConfiguration final : public platform::Object {
 public:
  // initWithPackageName:servingVersion: a version below 1 asks for no
  // particular version.
  BRDBrindleSyncAfterConfiguration(std::string packageName,
                                   int64_t servingVersion)
      : package_name_(std::move(packageName)),
        serving_version_(servingVersion) {}

  const std::string& packageName() const { return package_name_; }
  int64_t servingVersion() const { return serving_version_; }
  absl::string_view class_name() const override {
    return "BRDBrindleSyncAfterConfiguration";
  }

 private:
  const std::string package_name_;
  const int64_t serving_version_;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLESYNCAFTERCONFIGURATION_H_
