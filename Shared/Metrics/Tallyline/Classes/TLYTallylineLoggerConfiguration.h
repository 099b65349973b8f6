#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINELOGGERCONFIGURATION_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINELOGGERCONFIGURATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogTransformer.h"

// The account id of a logger without an account.
inline constexpr char kTLYTallylineNoAccount[] = "";

// The settings a logger is built from. A plain value: a logger keeps copies.
class TLYTallylineLoggerConfiguration {
 public:
  // initWithLogSource: the accessibility switch takes the class default of
  // the moment.
  explicit TLYTallylineLoggerConfiguration(int64_t logSource);

  static void setIncludeAccessibilityInfoDefault(bool value);
  static bool includeAccessibilityInfoDefault();

  bool isAnonymous() const { return anonymous_; }
  void setAnonymous(bool value) { anonymous_ = value; }
  bool includeAccessibilityInfo() const { return include_accessibility_info_; }
  void setIncludeAccessibilityInfo(bool value) {
    include_accessibility_info_ = value;
  }
  int32_t qosTier() const { return qos_tier_; }
  void setQosTier(int32_t value) { qos_tier_ = value; }
  int64_t logSource() const { return log_source_; }
  // None is a caller's error that the logger reports.
  const std::optional<std::string>& obfuscatedAmbrelID() const {
    return obfuscated_ambrel_id_;
  }
  void setObfuscatedAmbrelID(std::optional<std::string> value) {
    obfuscated_ambrel_id_ = std::move(value);
  }
  // None is the library's default directory.
  const std::optional<std::string>& logDirectory() const {
    return log_directory_;
  }
  void setLogDirectory(std::optional<std::string> value) {
    log_directory_ = std::move(value);
  }
  const std::optional<std::vector<TLYTransformerRef>>& logTransformers() const {
    return log_transformers_;
  }
  void setLogTransformers(std::optional<std::vector<TLYTransformerRef>> value) {
    log_transformers_ = std::move(value);
  }

 private:
  bool anonymous_ = false;
  bool include_accessibility_info_;
  int32_t qos_tier_ = 0;
  int64_t log_source_;
  std::optional<std::string> obfuscated_ambrel_id_ = kTLYTallylineNoAccount;
  std::optional<std::string> log_directory_;
  std::optional<std::vector<TLYTransformerRef>> log_transformers_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINELOGGERCONFIGURATION_H_
