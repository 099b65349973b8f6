/*
 * Builds the flag store and the single process-wide instance, and sets the default folder before
 * that instance exists. It also assembles operation log events and wraps caller callbacks so that
 * each result is logged on the concurrent completion queue before the caller's callback runs. A
 * small token cache, keyed by string, is tied to one folder modification time. The shared instance
 * sits behind its own mutex, while the fetcher service and the token cache each use a lock owned
 * by the store.
 */
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDInternalBrindleFlags.h"
#include "Shared/Metrics/Brindle/Classes/BRDOptionalServices.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDAssert.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "platform/dispatch/concurrent_queue.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/file_manager.h"

namespace {

using experiments::brindle::logging::ApplicationInfo;
using experiments::brindle::logging::BrindleApiErrorInfo;
using experiments::brindle::logging::BrindleLogEvent;

// The process-wide store, once made.
struct SharedInstance {
  // Guards `store` so that concurrent first calls to sharedInstance build exactly one store.
  base::Mutex mu;
  std::shared_ptr<BRDFlatFileBrindle> store ABSL_GUARDED_BY(mu);
};

// Allocated with new and never deleted, so the instance is not destroyed during static destruction
// at exit.
SharedInstance& TheSharedInstance() {
  static auto* shared = new SharedInstance;
  return *shared;
}

}  // namespace

BRDFlatFileBrindle::BRDFlatFileBrindle(
    TLYClockRef clock,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
    std::shared_ptr<BRDBrindleLogger> logger,
    std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags,
    SessionFetcherServiceProvider sessionFetcherServiceProvider,
    std::shared_ptr<platform::Queue> workQueue)
    : work_queue_(std::move(workQueue)),
      completion_queue_(
          platform::ConcurrentQueue::Create("BRDFlatFileBrindleCompletion")),
      clock_(std::move(clock)),
      pseudonymous_id_store_(std::move(pseudonymousIDStore)),
      logger_(std::move(logger)),
      flags_(std::move(flags)),
      session_fetcher_service_provider_(
          std::move(sessionFetcherServiceProvider)) {}

// Construction and observer registration are separate steps because the constructor cannot hand
// out a shared_ptr to itself; registering here passes a fully owned store.
std::shared_ptr<BRDFlatFileBrindle> BRDFlatFileBrindle::initWithClock(
    TLYClockRef clock,
    std::shared_ptr<VSPPseudonymousIDStore> pseudonymousIDStore,
    std::shared_ptr<BRDBrindleLogger> logger,
    std::shared_ptr<BRDInternalBrindleFlagsProtocol> flags,
    SessionFetcherServiceProvider sessionFetcherServiceProvider,
    std::shared_ptr<platform::Queue> workQueue) {
  auto store = std::make_shared<BRDFlatFileBrindle>(
      std::move(clock), std::move(pseudonymousIDStore), std::move(logger),
      std::move(flags), std::move(sessionFetcherServiceProvider),
      std::move(workQueue));
  // A null pseudonymous-id store is allowed; the store then never receives reset notifications.
  if (store->pseudonymous_id_store_ != nullptr) {
    store->pseudonymous_id_store_->addObserver(store);
  }
  return store;
}

std::shared_ptr<BRDFlatFileBrindle> BRDFlatFileBrindle::init() {
  TLYClockRef clock = TLYSystemClock::systemClock();
  std::shared_ptr<VSPPseudonymousIDStore> pseudonymous =
      VSPPseudonymousIDStore::sharedInstance();
  std::shared_ptr<BRDInternalBrindleFlags> flags =
      BRDInternalBrindleFlags::sharedInstance();
  std::shared_ptr<BRDBrindleLogger> logger =
      BRDBrindleLogger::initWithClock(clock, std::nullopt, pseudonymous, flags);
  // The provider only runs when sessionFetcherService() first needs a service. It prefers the
  // injected factory's decorated service and falls back to a plain one when the factory is absent
  // or returns null.
  SessionFetcherServiceProvider provider =
      []() -> std::shared_ptr<platform::SessionFetcherService> {
    std::shared_ptr<DecoratedSessionFetcherServiceFactory> factory =
        InjectOptionalDecoratedSessionFetcherServiceFactory();
    if (factory != nullptr) {
      std::shared_ptr<platform::SessionFetcherService> service =
          factory->decoratedSessionFetcherService();
      if (service != nullptr) return service;
    }
    return std::make_shared<platform::SessionFetcherService>();
  };
  return initWithClock(std::move(clock), std::move(pseudonymous),
                       std::move(logger), std::move(flags), std::move(provider),
                       platform::SerialQueue::Create("BRDFlatFileBrindle"));
}

// The lock is held while init() runs, so racing first callers wait and then all receive the same
// store.
std::shared_ptr<BRDFlatFileBrindle> BRDFlatFileBrindle::sharedInstance() {
  SharedInstance& shared = TheSharedInstance();
  base::MutexLock lock(shared.mu);
  if (shared.store == nullptr) shared.store = init();
  return shared.store;
}

// The existence check takes the lock in its own scope, so the lock is released before the
// assertion is reported. The folder is still set even after the assertion fires.
void BRDFlatFileBrindle::setDefaultDirectory(
    std::optional<std::string> directory) {
  bool exists;
  {
    SharedInstance& shared = TheSharedInstance();
    base::MutexLock lock(shared.mu);
    exists = shared.store != nullptr;
  }
  if (exists) {
    BRDReportAssertionFailure(
        __func__, __FILE__, __LINE__,
        "setDefaultDirectory should be called before sharedInstance is "
        "initialized.");
  }
  BRDBrindleUtil::brd_setDefaultDirectory(std::move(directory));
}

// call_once marks the flag as done when the lambda returns normally, including the early return
// after an error, so a failed attempt is not retried in this process.
void BRDFlatFileBrindle::useLocalCachesDirectory() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string caches;
    platform::ErrorPtr error =
        platform::FileManager::defaultManager().URLForDirectory(
            platform::SearchPathDirectory::kCachesDirectory, /*create=*/true,
            &caches);
    if (error != nullptr) {
      static constexpr int kTypes[] = {VSPLogParameterTypeObject};
      VSPLogInternal(VSPLogLevelError, __FILE__, __func__, __LINE__,
                     BRDStandardVSPLogMetadata(), 1, kTypes,
                     "Could not create caches directory: %@", error);
      return;
    }
    // Ensures exactly one separator, e.g. "/x/Caches" becomes "/x/Caches/BRDBrindle". An empty
    // result yields the relative "BRDBrindle".
    if (!caches.empty() && caches.back() != '/') caches.push_back('/');
    BRDBrindleUtil::brd_setDefaultDirectory(caches + "BRDBrindle");
  });
}

std::shared_ptr<platform::SessionFetcherService>
BRDFlatFileBrindle::sessionFetcherService() {
  // The service is created and its callback queue is set under mu_. If the provider returns null,
  // the next call tries again.
  base::MutexLock lock(mu_);
  if (session_fetcher_service_ == nullptr &&
      session_fetcher_service_provider_ != nullptr) {
    session_fetcher_service_ = session_fetcher_service_provider_();
    if (session_fetcher_service_ != nullptr) {
      session_fetcher_service_->setCallbackQueue(work_queue_);
    }
  }
  return session_fetcher_service_;
}

ApplicationInfo BRDFlatFileBrindle::applicationInfoWithPackageName(
    const std::optional<std::string>& packageName,
    const std::optional<std::string>& user,
    const std::vector<int64_t>& logSources, int64_t duration) {
  ApplicationInfo info;
  if (packageName.has_value()) info.set_package_name(*packageName);
  if (user.has_value()) info.set_user(*user);
  for (int64_t source : logSources) {
    // Numbers outside the enumeration are kept as given.
    info.mutable_log_source()->Add(static_cast<int32_t>(source));
  }
  info.set_operation_execution_ms(static_cast<int32_t>(duration));
  return info;
}

// Requires a non-null error; brindleLogEventWithApplicationInfo checks this before calling.
BrindleApiErrorInfo BRDFlatFileBrindle::brindleApiErrorInfo(
    const platform::ErrorPtr& error) {
  BrindleApiErrorInfo info;
  info.set_exception(error->domain());
  info.set_error_code(static_cast<int32_t>(error->code()));
  return info;
}

// Each section is optional: with a null info and a null error, the event is empty.
std::shared_ptr<BrindleLogEvent>
BRDFlatFileBrindle::brindleLogEventWithApplicationInfo(
    const ApplicationInfo* applicationInfo, const platform::ErrorPtr& error) {
  auto event = std::make_shared<BrindleLogEvent>();
  if (applicationInfo != nullptr) {
    *event->mutable_application_info() = *applicationInfo;
  }
  if (error != nullptr) {
    *event->mutable_brindle_api_error_info() = brindleApiErrorInfo(error);
  }
  return event;
}

void BRDFlatFileBrindle::LogEvent(std::shared_ptr<BrindleLogEvent> event,
                                  int32_t eventCode) {
  // Without a logger, events are silently dropped.
  if (logger_ == nullptr) return;
  logger_->logOperationEventWithExtension(std::move(event), eventCode);
}

void BRDFlatFileBrindle::logOperationWithPackageName(
    const std::optional<std::string>& packageName,
    const std::optional<std::string>& user,
    const std::vector<int64_t>& logSources, const platform::ErrorPtr& error,
    int64_t duration, int32_t eventCode) {
  ApplicationInfo info =
      applicationInfoWithPackageName(packageName, user, logSources, duration);
  LogEvent(brindleLogEventWithApplicationInfo(&info, error), eventCode);
}

// The outer lambda holds only a weak reference, so a pending operation does not keep the store
// alive. If the store is gone when the result arrives, neither the event nor the caller's callback
// runs.
BRDErrorCallback BRDFlatFileBrindle::ErrorCompletion(
    int64_t start, std::optional<std::string> packageName,
    std::optional<std::string> user, std::vector<int64_t> logSources,
    int32_t eventCode, std::function<void(ApplicationInfo&)> amendInfo,
    BRDErrorCallback callback) {
  std::weak_ptr<BRDFlatFileBrindle> weak = weak_from_this();
  return [weak, start, packageName = std::move(packageName),
          user = std::move(user), logSources = std::move(logSources), eventCode,
          amendInfo = std::move(amendInfo),
          callback = std::move(callback)](platform::ErrorPtr error) {
    std::shared_ptr<BRDFlatFileBrindle> self = weak.lock();
    if (self == nullptr) return;
    // The job captures a strong `self`, which keeps the store alive until the job has run on the
    // completion queue.
    _chn_dispatch_async_named_cstr(
        __func__, sizeof(__func__) - 1, self->completion_queue_,
        [self, start, packageName, user, logSources, eventCode, amendInfo,
         callback, error = std::move(error)] {
          // Duration is measured when the job runs, not when the result arrived. For example,
          // start 1000 and a clock reading of 1250 give 250 ms.
          const int64_t duration =
              self->clock_->currentTimeMilliseconds() - start;
          ApplicationInfo info = applicationInfoWithPackageName(
              packageName, user, logSources, duration);
          // amendInfo can add fields to the info before the event is built from it.
          if (amendInfo) amendInfo(info);
          self->LogEvent(brindleLogEventWithApplicationInfo(&info, error),
                         eventCode);
          // The callback always runs after the event has been logged, on the completion queue,
          // with the same error.
          if (callback) callback(error);
        });
  };
}

BRDConfigurationCallback BRDFlatFileBrindle::ConfigurationCompletion(
    int64_t start, std::string packageName, std::optional<std::string> user,
    int32_t eventCode, BRDConfigurationCallback callback) {
  std::weak_ptr<BRDFlatFileBrindle> weak = weak_from_this();
  return [weak, start, packageName = std::move(packageName),
          user = std::move(user), eventCode, callback = std::move(callback)](
             std::shared_ptr<const BRDBrindleConfiguration> configuration,
             platform::ErrorPtr error) {
    std::shared_ptr<BRDFlatFileBrindle> self = weak.lock();
    if (self == nullptr) return;
    _chn_dispatch_async_named_cstr(
        __func__, sizeof(__func__) - 1, self->completion_queue_,
        [self, start, packageName, user, eventCode, callback,
         configuration = std::move(configuration), error = std::move(error)] {
          const int64_t duration =
              self->clock_->currentTimeMilliseconds() - start;
          // Configuration operations log no log sources; the configuration itself is passed only
          // to the callback.
          self->logOperationWithPackageName(packageName, user, {}, error,
                                            duration, eventCode);
          if (callback) callback(configuration, error);
        });
  };
}

// Logging is moved off the notifier's thread onto a global utility queue. The weak capture makes
// the job do nothing if the store has already been destroyed.
void BRDFlatFileBrindle::pseudonymousIDDidReset(VSPPseudonymousIDStore&) {
  std::weak_ptr<BRDFlatFileBrindle> weak = weak_from_this();
  _chn_dispatch_async_named_cstr(
      __func__, sizeof(__func__) - 1,
      platform::Queue::Global(platform::QueuePriority::kUtility), [weak] {
        std::shared_ptr<BRDFlatFileBrindle> self = weak.lock();
        if (self == nullptr || self->logger_ == nullptr) return;
        self->logger_->increaseCounterWithName("ResetPseudonymousID");
        // The counter is flushed right away so that the reset is logged even if no other counter
        // activity follows.
        self->logger_->flushCountersToLogger();
      });
}

std::shared_ptr<const BRDBrindleExperimentTokens>
BRDFlatFileBrindle::cachedTokensForKey(const std::string& key,
                                       int64_t modificationTimeMilliseconds) {
  // Non-positive times are never cached, so such lookups always miss.
  if (modificationTimeMilliseconds <= 0) return nullptr;
  base::MutexLock lock(token_cache_mu_);
  // A cache made for another time is emptied and marked invalid. For example, with a cache at 500,
  // a lookup at 700 clears it and returns null. An already invalid cache (kNoCacheTime is
  // negative) only misses and is not cleared.
  if (cache_time_ > 0 && cache_time_ != modificationTimeMilliseconds) {
    token_cache_.clear();
    cache_time_ = kNoCacheTime;
    return nullptr;
  }
  // Only entries recorded for this exact time are returned.
  if (cache_time_ != modificationTimeMilliseconds) return nullptr;
  auto found = token_cache_.find(key);
  return found == token_cache_.end() ? nullptr : found->second;
}

void BRDFlatFileBrindle::setCachedTokens(
    std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
    const std::string& cacheKey, int64_t modificationTimeMilliseconds) {
  if (modificationTimeMilliseconds <= 0) return;
  base::MutexLock lock(token_cache_mu_);
  // The map only ever holds entries for one time: storing at 700 over a cache at 500 discards the
  // 500 entries first.
  if (modificationTimeMilliseconds != cache_time_) token_cache_.clear();
  token_cache_[cacheKey] = std::move(tokens);
  cache_time_ = modificationTimeMilliseconds;
}

void BRDFlatFileBrindle::invalidateTokenCache() {
  base::MutexLock lock(token_cache_mu_);
  token_cache_.clear();
  cache_time_ = kNoCacheTime;
}
