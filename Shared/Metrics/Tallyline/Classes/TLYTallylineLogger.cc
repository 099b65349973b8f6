/*
 * Builds the logger of one log source and sends its events to the shared writer. Every convenience
 * factory fills in a configuration and goes through initWithConfiguration into the designated
 * initWithLogSource, which supplies the default directory, completes the transformer chain, checks
 * its required arguments and attaches the shared flags. newEvent stamps each event with the
 * logger's fixed fields. log checks the process-wide switch before handing the event, the chain
 * and the current flags to the writer. The switch is an atomic that is written only while the
 * class mutex is held.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLogger.h"

#include <atomic>
#include <utility>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBootCountLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBrindleLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYLogSampler.h"
#include "platform/foundation/assertion_report.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/shared_logger.h"

namespace {

// Read without a lock by every log call, so an atomic; the setters still
// serialise on the class lock.
std::atomic<bool> logging_enabled{true};

// A function-local static, so the mutex is made on first use.
base::Mutex& ClassMutex() {
  static base::Mutex mutex;
  return mutex;
}

template <typename T>
bool HasMember(const std::vector<TLYTransformerRef>& chain) {
  for (const TLYTransformerRef& transformer : chain) {
    if (dynamic_cast<T*>(transformer.get()) != nullptr) return true;
  }
  return false;
}

void Assert(const char* function, const char* description) {
  // Reports with this file's name and this line, and with the caller's function name as passed in.
  platform::ReportAssertionFailure(function, __FILE__, __LINE__, description);
}

}  // namespace

TLYTallylineLogger::Ref TLYTallylineLogger::initWithConfiguration(
    const std::optional<TLYTallylineLoggerConfiguration>& configuration) {
  // Without a configuration an assertion-level log is written and no logger is returned.
  if (!configuration.has_value()) {
    platform::logger::Log(platform::logger::Level::kAssert, __func__,
                          "configuration must not be nil.");
    return nullptr;
  }
  Ref logger = initWithLogSource(
      configuration->logSource(), configuration->obfuscatedAmbrelID(),
      configuration->isAnonymous(), configuration->includeAccessibilityInfo(),
      configuration->logTransformers(), configuration->logDirectory(),
      TLYSystemClock::systemClock(), VSPPseudonymousIDStore::sharedInstance());
  // Only the configuration path sets the QoS tier, and only after the designated form succeeds,
  // because the designated form leaves it at 0.
  if (logger != nullptr) logger->qos_tier_ = configuration->qosTier();
  return logger;
}

TLYTallylineLogger::Ref TLYTallylineLogger::initWithLogSource(
    int64_t logSource) {
  // Each convenience form starts from a configuration holding only the log source and sets just
  // the fields it takes; every other field keeps the configuration's own default.
  return initWithConfiguration(TLYTallylineLoggerConfiguration(logSource));
}

TLYTallylineLogger::Ref TLYTallylineLogger::initWithLogSource(
    int64_t logSource, std::optional<std::string> obfuscatedAmbrelID) {
  TLYTallylineLoggerConfiguration configuration(logSource);
  configuration.setObfuscatedAmbrelID(std::move(obfuscatedAmbrelID));
  return initWithConfiguration(configuration);
}

TLYTallylineLogger::Ref TLYTallylineLogger::initWithLogSource(
    int64_t logSource, std::optional<std::string> obfuscatedAmbrelID,
    std::optional<std::string> logDirectory) {
  TLYTallylineLoggerConfiguration configuration(logSource);
  configuration.setObfuscatedAmbrelID(std::move(obfuscatedAmbrelID));
  configuration.setLogDirectory(std::move(logDirectory));
  return initWithConfiguration(configuration);
}

TLYTallylineLogger::Ref TLYTallylineLogger::initWithLogSource(
    int64_t logSource, std::optional<std::string> obfuscatedAmbrelID,
    std::optional<std::string> logDirectory,
    std::optional<std::vector<TLYTransformerRef>> logTransformers) {
  TLYTallylineLoggerConfiguration configuration(logSource);
  configuration.setObfuscatedAmbrelID(std::move(obfuscatedAmbrelID));
  configuration.setLogDirectory(std::move(logDirectory));
  configuration.setLogTransformers(std::move(logTransformers));
  return initWithConfiguration(configuration);
}

TLYTallylineLogger::Ref TLYTallylineLogger::initAnonymousLoggerWithLogSource(
    int64_t logSource) {
  TLYTallylineLoggerConfiguration configuration(logSource);
  configuration.setAnonymous(true);
  return initWithConfiguration(configuration);
}

TLYTallylineLogger::Ref TLYTallylineLogger::initWithLogSource(
    int64_t logSource, std::optional<std::string> obfuscatedAmbrelID,
    bool isAnonymous, std::optional<std::string> logDirectory,
    std::optional<std::vector<TLYTransformerRef>> logTransformers) {
  TLYTallylineLoggerConfiguration configuration(logSource);
  configuration.setObfuscatedAmbrelID(std::move(obfuscatedAmbrelID));
  configuration.setAnonymous(isAnonymous);
  configuration.setLogDirectory(std::move(logDirectory));
  configuration.setLogTransformers(std::move(logTransformers));
  return initWithConfiguration(configuration);
}

TLYTallylineLogger::Ref TLYTallylineLogger::initWithLogSource(
    int64_t logSource, std::optional<std::string> obfuscatedAmbrelID,
    bool isAnonymous, bool includeAccessibilityInfo,
    std::optional<std::vector<TLYTransformerRef>> logTransformers,
    std::optional<std::string> logDirectory, TLYClockRef clock,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore) {
  if (!logDirectory.has_value()) {
    // The default directory is read here at construction, so setDefaultDirectory affects only
    // loggers made afterwards.
    logDirectory = TLYTallylineFileUtility::defaultLogDirectory();
  }
  std::vector<TLYTransformerRef> chain =
      logTransformers.value_or(std::vector<TLYTransformerRef>{});
  const bool has_sampler = HasMember<TLYLogSampler>(chain);
  const bool has_tokens = HasMember<TLYBrindleLogTransformer>(chain);
  const bool has_boot_count = HasMember<TLYBootCountLogTransformer>(chain);
  // The sampler goes first and the other transformers are appended. For example, a given chain [X]
  // on a non-anonymous logger becomes [sampler, X, token transformer, boot-count transformer].
  if (!has_sampler) chain.insert(chain.begin(), TLYLogSampler::init());
  // Anonymous loggers never get an experiment-token transformer added, though one passed in stays
  // in the chain.
  if (!isAnonymous && !has_tokens) {
    chain.push_back(std::make_shared<TLYBrindleLogTransformer>());
  }
  if (!has_boot_count) {
    chain.push_back(std::make_shared<TLYBootCountLogTransformer>(
        TLYBootCountCache::sharedInstance()));
  }

  // A returning handler lets every broken precondition be reported; the
  // logger is then not made, since its events would have nowhere to go.
  bool valid = true;
  // Each check reports on its own and no check returns early, so a caller missing both a clock and
  // an identifier store sees two reports before getting null.
  if (!obfuscatedAmbrelID.has_value()) {
    Assert(__func__,
           "obfuscatedAmbrelID must not be nil. Pass kTLYTallylineNoAccount "
           "for no account.");
    valid = false;
  }
  // The default was filled in above, so this fails only when defaultLogDirectory itself returned
  // none.
  if (!logDirectory.has_value()) {
    Assert(__func__, "logDirectory must not be nil.");
    valid = false;
  }
  if (clock == nullptr) {
    Assert(__func__, "clock must not be nil.");
    valid = false;
  }
  if (pseudonymousIDStore == nullptr) {
    Assert(__func__, "pseudonymousIDStore must not be nil.");
    valid = false;
  }
  if (!valid) return nullptr;

  Ref logger(new TLYTallylineLogger());
  logger->log_source_ = logSource;
  // An anonymous logger always carries kTLYTallylineNoAccount, whatever account id was passed; the
  // id must still be present to pass validation.
  logger->obfuscated_ambrel_id_ =
      isAnonymous ? kTLYTallylineNoAccount : *obfuscatedAmbrelID;
  logger->is_anonymous_ = isAnonymous;
  logger->include_accessibility_info_ = includeAccessibilityInfo;
  logger->log_transformers_ = std::move(chain);
  logger->log_directory_ = *logDirectory;
  logger->clock_ = std::move(clock);
  logger->pseudonymous_id_store_ = std::move(pseudonymousIDStore);
  // Every logger starts on the process-wide flags instance, and setFlags can replace it later.
  logger->setFlags(TLYTallylineFlags::sharedInstance());
  return logger;
}

TLYTallylineLogEventRef TLYTallylineLogger::newEvent() const {
  // The event is given the logger's source, its anonymity and its clock, then stamped with the
  // account and the QoS tier.
  auto event = std::make_shared<TLYTallylineLogEvent>(log_source_,
                                                      is_anonymous_, *clock_);
  event->setObfuscatedAmbrelID(obfuscated_ambrel_id_);
  event->setQosTier(qos_tier_);
  return event;
}

void TLYTallylineLogger::log(const TLYTallylineLogEventRef& event) {
  // The switch is checked when the event is logged, so an event made while logging was on is still
  // dropped if the switch is off by then.
  if (!logging_enabled.load(std::memory_order_relaxed)) return;
  // flags() is read on each call, so a setFlags takes effect from the next logged event.
  TLYLogWriter::sharedInstance()->writeLog(
      event, pseudonymous_id_store_, log_directory_, clock_, log_transformers_,
      include_accessibility_info_, flags());
}

void TLYTallylineLogger::logWithExtension(
    std::shared_ptr<const google::protobuf::MessageLite> extension) {
  TLYTallylineLogEventRef event = newEvent();
  event->setExtension(std::move(extension));
  log(event);
}

void TLYTallylineLogger::logWithBlock(
    const std::function<void(const TLYTallylineLogEventRef&)>& block) {
  TLYTallylineLogEventRef event = newEvent();
  // An empty block is allowed, and the unchanged event is logged.
  if (block) block(event);
  log(event);
}

void TLYTallylineLogger::logCounters(
    const std::shared_ptr<TLYTallylineCounters>& counters) {
  logCounters(counters, nullptr);
}

void TLYTallylineLogger::logCounters(
    const std::shared_ptr<TLYTallylineCounters>& counters,
    const std::function<void(const TLYTallylineLogEventRef&)>& modifier) {
  // Every record becomes its own event. When the store returns no records, nothing is logged.
  std::optional<std::vector<TLCCCountersRef>> records =
      counters->countersProtosAndReset(true);
  if (!records.has_value()) return;
  for (const TLCCCountersRef& record : *records) {
    TLYTallylineLogEventRef event = newEvent();
    event->setExtension(record);
    // The modifier runs after the record is attached, so it can change the event but cannot stop
    // it from being logged.
    if (modifier) modifier(event);
    log(event);
  }
}

void TLYTallylineLogger::disableLogging() { setEnabled(false); }

void TLYTallylineLogger::setEnabled(bool enabled) {
  // The store happens under the class mutex so that setters and isEnabled are ordered with respect
  // to each other; log reads the flag without the mutex.
  base::MutexLock lock(ClassMutex());
  logging_enabled.store(enabled);
}

bool TLYTallylineLogger::isEnabled() {
  base::MutexLock lock(ClassMutex());
  return logging_enabled.load();
}

void TLYTallylineLogger::setDefaultDirectory(
    std::optional<std::string> directory) {
  TLYTallylineFileUtility::setDefaultDirectory(std::move(directory));
}

void TLYTallylineLogger::useLocalCachesDirectory() {
  std::string caches;
  platform::ErrorPtr error =
      platform::FileManager::defaultManager().URLForDirectory(
          platform::SearchPathDirectory::kCachesDirectory, true, &caches);
  // On failure the error is logged and the default directory is left as it was.
  if (error != nullptr) {
    platform::logger::Log(platform::logger::Level::kError, __func__,
                          "Could not create caches directory: %@", *error);
    return;
  }
  // For example, a caches path "/C" makes "/C/TLYTallylineLogger" the base folder for later
  // loggers.
  setDefaultDirectory(caches + "/TLYTallylineLogger");
}

std::shared_ptr<TLYTallylineFlags> TLYTallylineLogger::flags() const {
  // Returns a copy of the shared pointer under the lock, so the caller keeps the instance even if
  // setFlags replaces it afterwards.
  base::MutexLock lock(flags_mu_);
  return flags_;
}

void TLYTallylineLogger::setFlags(std::shared_ptr<TLYTallylineFlags> flags) {
  base::MutexLock lock(flags_mu_);
  flags_ = std::move(flags);
}
