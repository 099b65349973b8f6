#ifndef SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINELOGGER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINELOGGER_H_

// The client-log library's front end, above its core (Core/): the logger of
// one log source (TLYTallylineLogger below) with its configuration and the
// transformers it applies (TLYLogSampler.h, TLYBrindleLogTransformer.h,
// TLYBootCountLogTransformer.h), the meta logger (TLYTallylineMetaLogger.h),
// the uploader (TLYTallylineUploader.h) and the library's own flags
// (TLYTallylineFlags.h, read from the flag store). The flag library sits
// between the core and this front end, so that the two libraries call each
// other without a link cycle.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogEvent.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineFlags.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLoggerConfiguration.h"
#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Metrics/PseudonymousID/Classes/VSPPseudonymousIDStore.h"

// What a host holds to log events of one source.
class TLYTallylineLoggerProtocol {
 public:
  virtual ~TLYTallylineLoggerProtocol() = default;
  virtual TLYTallylineLogEventRef newEvent() const = 0;
  virtual void log(const TLYTallylineLogEventRef& event) = 0;
  virtual void logWithExtension(
      std::shared_ptr<const google::protobuf::MessageLite> extension) = 0;
  virtual void logWithBlock(
      const std::function<void(const TLYTallylineLogEventRef&)>& block) = 0;
};

// The front end of one log source: makes events stamped with the source, the
// account and the QoS tier, and hands them to the shared writer with the
// logger's transformer chain. Immutable after construction except `flags`.
// Thread-safe.
class TLYTallylineLogger : public TLYTallylineLoggerProtocol {
 public:
  using Ref = std::shared_ptr<TLYTallylineLogger>;

  // initWithConfiguration: over the shared system clock and the shared
  // pseudonymous-identifier store; the logger takes the configuration's QoS
  // tier. None without a configuration (logged) or when the designated form
  // refuses.
  static Ref initWithConfiguration(
      const std::optional<TLYTallylineLoggerConfiguration>& configuration);
  static Ref initWithLogSource(int64_t logSource);
  static Ref initWithLogSource(int64_t logSource,
                               std::optional<std::string> obfuscatedAmbrelID);
  static Ref initWithLogSource(int64_t logSource,
                               std::optional<std::string> obfuscatedAmbrelID,
                               std::optional<std::string> logDirectory);
  static Ref initWithLogSource(
      int64_t logSource, std::optional<std::string> obfuscatedAmbrelID,
      std::optional<std::string> logDirectory,
      std::optional<std::vector<TLYTransformerRef>> logTransformers);
  static Ref initAnonymousLoggerWithLogSource(int64_t logSource);
  static Ref initWithLogSource(
      int64_t logSource, std::optional<std::string> obfuscatedAmbrelID,
      bool isAnonymous, std::optional<std::string> logDirectory,
      std::optional<std::vector<TLYTransformerRef>> logTransformers);
  // The designated form. The chain is the given one (none is an empty one)
  // with the library's sampler put first, and its experiment-token (unless
  // anonymous) and boot-count transformers put last, each unless one of its
  // kind was given. A missing account id, directory, clock or identifier
  // store is a caller's error: each is reported to the assertion handler in
  // that order, and no logger is made. The QoS tier is 0.
  static Ref initWithLogSource(
      int64_t logSource, std::optional<std::string> obfuscatedAmbrelID,
      bool isAnonymous, bool includeAccessibilityInfo,
      std::optional<std::vector<TLYTransformerRef>> logTransformers,
      std::optional<std::string> logDirectory, TLYClockRef clock,
      std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore);

  TLYTallylineLogEventRef newEvent() const override;
  // Hands the event to the writer and returns; dropped while logging is off.
  void log(const TLYTallylineLogEventRef& event) override;
  void logWithExtension(
      std::shared_ptr<const google::protobuf::MessageLite> extension) override;
  // Runs the block with a new event on this thread, then logs the event.
  void logWithBlock(const std::function<void(const TLYTallylineLogEventRef&)>&
                        block) override;

  // One event per counter record, the record its payload; the store is
  // emptied. The modifier sees each event before it is logged.
  void logCounters(const std::shared_ptr<TLYTallylineCounters>& counters);
  void logCounters(
      const std::shared_ptr<TLYTallylineCounters>& counters,
      const std::function<void(const TLYTallylineLogEventRef&)>& modifier);

  // The process-wide logging switch.
  static void disableLogging();
  static void setEnabled(bool enabled);
  static bool isEnabled();
  // The base folder of the default log directory of loggers made from now on.
  static void setDefaultDirectory(std::optional<std::string> directory);
  // The user's caches folder + "/TLYTallylineLogger" as that base folder.
  static void useLocalCachesDirectory();

  bool isAnonymous() const { return is_anonymous_; }
  bool includeAccessibilityInfo() const { return include_accessibility_info_; }
  int32_t qosTier() const { return qos_tier_; }
  int64_t logSource() const { return log_source_; }
  const std::string& logDirectory() const { return log_directory_; }
  const std::string& obfuscatedAmbrelID() const {
    return obfuscated_ambrel_id_;
  }
  const TLYClockRef& clock() const { return clock_; }
  const std::vector<TLYTransformerRef>& logTransformers() const {
    return log_transformers_;
  }
  const std::shared_ptr<VSPPseudonymousIDStore>& pseudonymousIDStore() const {
    return pseudonymous_id_store_;
  }
  std::shared_ptr<TLYTallylineFlags> flags() const;
  void setFlags(std::shared_ptr<TLYTallylineFlags> flags);

 private:
  TLYTallylineLogger() = default;

  bool is_anonymous_ = false;
  bool include_accessibility_info_ = false;
  int32_t qos_tier_ = 0;
  int64_t log_source_ = 0;
  std::string log_directory_;
  std::string obfuscated_ambrel_id_;
  TLYClockRef clock_;
  std::vector<TLYTransformerRef> log_transformers_;
  std::shared_ptr<VSPPseudonymousIDStore> pseudonymous_id_store_;
  mutable base::Mutex flags_mu_;
  std::shared_ptr<TLYTallylineFlags> flags_ ABSL_GUARDED_BY(flags_mu_);
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_TLYTALLYLINELOGGER_H_
