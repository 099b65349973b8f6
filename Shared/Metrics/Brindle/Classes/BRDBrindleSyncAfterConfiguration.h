#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLESYNCAFTERCONFIGURATION_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLESYNCAFTERCONFIGURATION_H_

#include <cstdint>
#include <string>
#include <utility>

// A host's request to sync until a package has reached a serving version;
// values below 1 ask for no particular version. Immutable.
class BRDBrindleSyncAfterConfiguration {
 public:
  // initWithPackageName:servingVersion:
  BRDBrindleSyncAfterConfiguration(std::string packageName,
                                   int64_t servingVersion)
      : packageName_(std::move(packageName)), servingVersion_(servingVersion) {}

  const std::string& packageName() const { return packageName_; }
  int64_t servingVersion() const { return servingVersion_; }

 private:
  const std::string packageName_;
  const int64_t servingVersion_;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLESYNCAFTERCONFIGURATION_H_
