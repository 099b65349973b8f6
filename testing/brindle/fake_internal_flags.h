/*
 * A flags double where only SetNumber changes what reads return. Number and generic value reads
 * look the name up in numbers_; string, data and array reads hand back exactly the default they
 * are given. The token, snapshot, package, server-token and version accessors return fixed values.
 */
#ifndef TESTING_BRINDLE_FAKE_INTERNAL_FLAGS_H_
#define TESTING_BRINDLE_FAKE_INTERNAL_FLAGS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBaseBrindleFlagsProtocol.h"
#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace vt_testing {

// The library's own flags as a test sets them: numbers by name; every other
// read answers its default. Thread-safe.
class FakeInternalBrindleFlags : public BRDInternalBrindleFlagsProtocol {
 public:
  void SetNumber(const std::string& name, platform::Value value);

  void startLoading() override {}
  std::shared_ptr<const BRDBrindleExperimentTokens> tokens() override {
    return nullptr;
  }
  // Shares numberForFlagName's lookup, so a number set by name is visible here too.
  std::optional<platform::Value> valueForFlagName(
      absl::string_view name,
      std::optional<platform::Value> withDefault) override;
  std::optional<std::string> stringForFlagName(
      absl::string_view, std::optional<std::string> defaultValue) override {
    return defaultValue;
  }
  std::optional<platform::Value> numberForFlagName(
      absl::string_view name,
      std::optional<platform::Value> defaultValue) override;
  std::optional<std::string> dataForFlagName(
      absl::string_view, std::optional<std::string> defaultValue) override {
    return defaultValue;
  }
  std::optional<std::vector<std::string>> stringArrayForFlagName(
      absl::string_view,
      std::optional<std::vector<std::string>> withDefault) override {
    return withDefault;
  }
  std::optional<std::vector<int64_t>> numberArrayForFlagName(
      absl::string_view,
      std::optional<std::vector<int64_t>> withDefault) override {
    return withDefault;
  }
  std::shared_ptr<const BRDBrindleFlagsSnapshot> snapshot() override {
    return nullptr;
  }
  std::string packageName() override { return "fake.internal.flags"; }
  std::optional<std::string> serverToken() override { return std::nullopt; }
  // Fixed answers: a package name of its own, no server token and version 0.
  int64_t configurationVersion() override { return 0; }

 private:
  base::Mutex mu_;
  // std::less<> lets find() take the string_view name without building a std::string first.
  std::map<std::string, platform::Value, std::less<>> numbers_
      ABSL_GUARDED_BY(mu_);
};

}  // namespace vt_testing

#endif  // TESTING_BRINDLE_FAKE_INTERNAL_FLAGS_H_
