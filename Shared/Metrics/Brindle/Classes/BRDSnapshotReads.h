/*
 * Forwards every flag read of a reader to whatever its snapshot() returns, so a class gets these
 * overrides by deriving from BRDSnapshotReads<Protocol> and supplying snapshot(). It keeps no
 * state of its own, and each call fetches a snapshot anew. Two separate calls, such as tokens()
 * and then configurationVersion(), may therefore see different configurations. A caller that needs
 * both from one configuration takes snapshot() once and reads from that.
 */
#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDSNAPSHOTREADS_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDSNAPSHOTREADS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBaseBrindleFlagsProtocol.h"

// The reads of a flag reader that answer from its snapshot(): each asks the
// snapshot once, so it waits as snapshot() waits and sees one configuration.
// Protocol is the reader's interface (a BRDBaseBrindleFlagsProtocol).
template <typename Protocol>
class BRDSnapshotReads : public Protocol {
 public:
  // this-> is needed because snapshot() lives in the dependent base Protocol, where unqualified
  // lookup inside a template would not find it.
  std::shared_ptr<const BRDBrindleExperimentTokens> tokens() override {
    return this->snapshot()->tokens();
  }
  std::optional<std::string> serverToken() override {
    return this->snapshot()->serverToken();
  }
  int64_t configurationVersion() override {
    return this->snapshot()->configurationVersion();
  }
  std::optional<platform::Value> valueForFlagName(
      absl::string_view name,
      std::optional<platform::Value> withDefault) override {
    // The default is moved on rather than copied, and the snapshot alone decides whether it is
    // returned.
    return this->snapshot()->valueForFlagName(name, std::move(withDefault));
  }
  std::optional<std::string> stringForFlagName(
      absl::string_view name,
      std::optional<std::string> defaultValue) override {
    return this->snapshot()->stringForFlagName(name, std::move(defaultValue));
  }
  std::optional<platform::Value> numberForFlagName(
      absl::string_view name,
      std::optional<platform::Value> defaultValue) override {
    return this->snapshot()->numberForFlagName(name, std::move(defaultValue));
  }
  std::optional<std::string> dataForFlagName(
      absl::string_view name,
      std::optional<std::string> defaultValue) override {
    return this->snapshot()->dataForFlagName(name, std::move(defaultValue));
  }
  std::optional<std::vector<std::string>> stringArrayForFlagName(
      absl::string_view name,
      std::optional<std::vector<std::string>> withDefault) override {
    // Array defaults can be large, so moving them saves copying the vector into the snapshot's
    // call.
    return this->snapshot()->stringArrayForFlagName(name,
                                                    std::move(withDefault));
  }
  std::optional<std::vector<int64_t>> numberArrayForFlagName(
      absl::string_view name,
      std::optional<std::vector<int64_t>> withDefault) override {
    return this->snapshot()->numberArrayForFlagName(name,
                                                    std::move(withDefault));
  }
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDSNAPSHOTREADS_H_
