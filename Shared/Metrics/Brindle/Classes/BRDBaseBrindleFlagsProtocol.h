#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBASEBRINDLEFLAGSPROTOCOL_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBASEBRINDLEFLAGSPROTOCOL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlagsSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "absl/strings/string_view.h"
#include "platform/foundation/value.h"

// The read interface of every flag reader: the host's readers (one per package
// and user) and the reader of the library's own package, which the store, the
// syncer and the flag-library logger hold before any host reader exists.
// Typed reads answer from the reader's current snapshot by the snapshot's
// rules; how long a read may wait for the first load is each reader's own.
class BRDBaseBrindleFlagsProtocol {
 public:
  virtual ~BRDBaseBrindleFlagsProtocol() = default;

  // Starts the first load of the reader's configuration, once.
  virtual void startLoading() = 0;
  virtual std::shared_ptr<const BRDBrindleExperimentTokens> tokens() = 0;
  // valueForFlagName:withDefault:
  virtual std::optional<platform::Value> valueForFlagName(
      absl::string_view name, std::optional<platform::Value> withDefault) = 0;
  virtual std::optional<std::string> stringForFlagName(
      absl::string_view name, std::optional<std::string> defaultValue) = 0;
  virtual std::optional<platform::Value> numberForFlagName(
      absl::string_view name, std::optional<platform::Value> defaultValue) = 0;
  virtual std::optional<std::string> dataForFlagName(
      absl::string_view name, std::optional<std::string> defaultValue) = 0;
  // stringArrayForFlagName:withDefault:
  virtual std::optional<std::vector<std::string>> stringArrayForFlagName(
      absl::string_view name,
      std::optional<std::vector<std::string>> withDefault) = 0;
  // numberArrayForFlagName:withDefault:
  virtual std::optional<std::vector<int64_t>> numberArrayForFlagName(
      absl::string_view name,
      std::optional<std::vector<int64_t>> withDefault) = 0;
  virtual std::shared_ptr<const BRDBrindleFlagsSnapshot> snapshot() = 0;
  virtual std::string packageName() = 0;
  virtual std::optional<std::string> serverToken() = 0;
  virtual int64_t configurationVersion() = 0;
};

// The host's reader: reads, plus re-reading and committing the store's newest
// configuration.
class BRDBrindleFlagsProtocol : public BRDBaseBrindleFlagsProtocol {
 public:
  virtual void update() = 0;
};

// The reader of the library's own package.
class BRDInternalBrindleFlagsProtocol : public BRDBaseBrindleFlagsProtocol {};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBASEBRINDLEFLAGSPROTOCOL_H_
