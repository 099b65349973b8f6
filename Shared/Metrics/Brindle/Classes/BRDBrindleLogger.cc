/*
 * Reports the flag library's own activity through the client-log writer. initWithClock builds the
 * logger and then attaches an auto-counter set whose delegate is the logger itself. Counter
 * increments therefore go into auto_counters_, and the set calls back into shouldLogCounters,
 * maxCounterCount and logCounters to decide when to flush and where to write. Counter records and
 * operation events both end in logWithLogSource, which builds the event, adds the flags'
 * experiment tokens, settles the log directory under mu_ and hands the event to the shared
 * TLYLogWriter. Flag-driven settings are read from flags_ on every call, so a configuration update
 * applies to the next call.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleLogger.h"

#include <utility>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogEvent.h"

namespace {

// Flag names looked up in the internal flags; kDefaultMaxCounterCount is used when
// "api_counters_max_count" is absent.
constexpr char kLogCounters[] = "log_counters";
constexpr char kMaxCounterCount[] = "api_counters_max_count";
constexpr char kLogEvents[] = "log_events";
constexpr int64_t kDefaultMaxCounterCount = 200;

}  // namespace

std::shared_ptr<BRDBrindleLogger> BRDBrindleLogger::initWithClock(
    TLYClockRef clock, std::optional<std::string> tallylineLogDirectory,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
    std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags) {
  auto logger = std::make_shared<BRDBrindleLogger>(
      clock, std::move(tallylineLogDirectory), std::move(pseudonymousIDStore),
      std::move(flags));
  // This step cannot happen inside the constructor, because initWithDelegate needs the logger's
  // shared_ptr. A logger built with the public constructor alone has an empty auto_counters_, so
  // the counter methods depend on the logger coming from here.
  logger->auto_counters_ = TLYTallylineAutoCounters::initWithDelegate(
      logger, std::move(clock), /*regularFlush=*/true);
  return logger;
}

BRDBrindleLogger::BRDBrindleLogger(
    TLYClockRef clock, std::optional<std::string> tallylineLogDirectory,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
    std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags)
    : clock_(std::move(clock)),
      pseudonymous_id_store_(std::move(pseudonymousIDStore)),
      flags_(std::move(flags)),
      tallyline_log_directory_(std::move(tallylineLogDirectory)) {}

std::optional<std::string> BRDBrindleLogger::tallylineLogDirectory() const {
  // The lock is needed because logWithLogSource may fill in the directory from another thread.
  absl::MutexLock lock(&mu_);
  return tallyline_log_directory_;
}

bool BRDBrindleLogger::shouldLogCounters() {
  // The default is given both to the lookup and to value_or, so an absent flag and an empty result
  // both read as true.
  return flags_->numberForFlagName(kLogCounters, platform::Value(true))
      .value_or(platform::Value(true))
      .BoolValue();
}

int64_t BRDBrindleLogger::maxCounterCount() {
  // With no flag set this returns 200; once a configuration sets the flag to 3, it returns 3 and
  // the set flushes after three increments.
  return flags_
      ->numberForFlagName(kMaxCounterCount,
                          platform::Value(kDefaultMaxCounterCount))
      .value_or(platform::Value(kDefaultMaxCounterCount))
      .IntegerValue();
}

bool BRDBrindleLogger::logEvents() {
  return flags_->numberForFlagName(kLogEvents, platform::Value(false))
      .value_or(platform::Value(false))
      .BoolValue();
}

void BRDBrindleLogger::logCounters(
    const std::shared_ptr<TLYTallylineCounters>& counters) {
  // Passing reset=true empties the set while taking the records, so the same increments are not
  // written twice. An empty optional writes nothing.
  std::optional<std::vector<TLCCCountersRef>> records =
      counters->countersProtosAndReset(/*reset=*/true);
  if (!records.has_value()) return;
  for (const TLCCCountersRef& record : *records) {
    // Each record becomes its own event with no event code.
    logWithLogSource(BRDBrindleLogSourceCounters, record, std::nullopt);
  }
}

void BRDBrindleLogger::increaseCounterWithName(absl::string_view name) {
  increaseCounterWithName(name, 0, 1);
}

void BRDBrindleLogger::increaseCounterWithName(absl::string_view name,
                                               int64_t bucket, int64_t amount) {
  // The set queues the increment and consults this logger, as its delegate, about flushing.
  auto_counters_->increaseCounterWithName(name, nullptr, bucket, amount);
}

void BRDBrindleLogger::logOperationEventWithExtension(
    std::shared_ptr<const google::protobuf::MessageLite> extension,
    std::optional<int32_t> eventCode) {
  // The flag is checked on every call, so turning "log_events" on or off affects the very next
  // event.
  if (!logEvents()) return;
  logWithLogSource(BRDBrindleLogSourceOperations, std::move(extension),
                   eventCode);
}

void BRDBrindleLogger::flushCountersToLogger() {
  auto_counters_->flushCountersToLogger();
}

void BRDBrindleLogger::logWithLogSource(
    int64_t logSource,
    std::shared_ptr<const google::protobuf::MessageLite> extension,
    std::optional<int32_t> eventCode) {
  auto event = std::make_shared<TLYTallylineLogEvent>(
      logSource, /*isAnonymous=*/false, *clock_);
  // Without a code the event carries no event code field at all.
  if (eventCode.has_value()) event->setEventCode(*eventCode);
  event->setExtension(std::move(extension));
  // Experiment tokens are attached only when the internal flags hold some.
  if (std::shared_ptr<const BRDBrindleExperimentTokens> tokens =
          flags_->tokens()) {
    event->addExperimentTokens(std::move(tokens));
  }
  std::optional<std::string> directory;
  {
    absl::MutexLock lock(&mu_);
    // The first event fixes the default directory. A later change to the default does not move
    // this logger's logs.
    if (!tallyline_log_directory_.has_value()) {
      tallyline_log_directory_ = TLYTallylineFileUtility::defaultLogDirectory();
    }
    // The directory is copied while the lock is held and written outside it, so the writer call
    // never runs under mu_.
    directory = tallyline_log_directory_;
  }
  // The writer gets no transformers and no accessibility information.
  TLYLogWriter::sharedInstance()->writeLog(
      event, pseudonymous_id_store_, std::move(directory), clock_,
      std::vector<TLYTransformerRef>{}, /*includeAccessibilityInfo=*/false,
      nullptr);
}
