/*
 * Loads the committed configuration of the library's own package once, on a private serial queue,
 * and serves reads from an immutable snapshot guarded by its own mutex. startLoading posts
 * committedConfiguration. Its completion runs FinishLoad, which checks the load outcome and calls
 * updateWithConfiguration, then configsFinishedLoading. That last call releases readers blocked in
 * waitForConfigsToLoad on the condition variable. A process-wide instance is kept under a separate
 * class lock.
 */
#include "Shared/Metrics/Brindle/Classes/BRDInternalBrindleFlags.h"

#include <utility>

#include "Shared/Logging/VSPLogInternal.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"

namespace {

constexpr char kCommittedConfigurationName[] =
    "-[BRDInternalBrindleFlags committedConfiguration:]";

// Allocated once and never freed, so the lock stays usable even during static destruction.
absl::Mutex& ClassLock() {
  static auto* mu = new absl::Mutex;
  return *mu;
}

// The process-wide instance; it may only be touched while ClassLock() is held.
std::shared_ptr<BRDInternalBrindleFlags>& Current()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(ClassLock()) {
  static auto* current = new std::shared_ptr<BRDInternalBrindleFlags>;
  return *current;
}

// Null is never a library error, and both domain and code must match.
bool IsBrindleError(const platform::ErrorPtr& error, int64_t code) {
  return error != nullptr && error->domain() == BRDBrindleErrorDomain &&
         error->code() == code;
}

}  // namespace

BRDInternalBrindleFlags::BRDInternalBrindleFlags()
    : work_queue_(chn_dispatch_queue_create(
          "BRDInternalBrindleFlags", platform::QueueAttributes::kSerial)),
      package_name_(BRDBrindleUtil::brd_brindlePackageName()) {
  // The snapshot is never null: it starts as the empty snapshot until a load replaces it.
  absl::MutexLock lock(&snapshot_mu_);
  snapshot_ = EmptySnapshot();
}

std::shared_ptr<BRDInternalBrindleFlags>
BRDInternalBrindleFlags::initWithStartLoading(bool startLoading) {
  // Owned by a shared_ptr before startLoading, because startLoading calls shared_from_this.
  auto flags = std::make_shared<BRDInternalBrindleFlags>();
  if (startLoading) flags->startLoading();
  return flags;
}

std::shared_ptr<BRDInternalBrindleFlags> BRDInternalBrindleFlags::init() {
  return initWithStartLoading(true);
}

std::shared_ptr<BRDInternalBrindleFlags>
BRDInternalBrindleFlags::initWithEmptySnapshot() {
  auto flags = initWithStartLoading(false);
  // Marking the load as started makes any later startLoading return early, so nothing is read from
  // disk. Marking it finished releases readers at once.
  flags->started_loading_.store(true);
  flags->configsFinishedLoading();
  return flags;
}

std::shared_ptr<BRDInternalBrindleFlags>
BRDInternalBrindleFlags::sharedInstance() {
  absl::MutexLock lock(&ClassLock());
  if (Current() == nullptr) Current() = init();
  return Current();
}

std::shared_ptr<BRDInternalBrindleFlags>
BRDInternalBrindleFlags::resetSharedInstance() {
  absl::MutexLock lock(&ClassLock());
  // Replaces the pointer only. Holders of the previous instance keep it alive, and its load still
  // finishes.
  Current() = init();
  return Current();
}

std::shared_ptr<const BRDBrindleFlagsSnapshot>
BRDInternalBrindleFlags::EmptySnapshot() const {
  return std::make_shared<const BRDBrindleFlagsSnapshot>(
      package_name_, std::nullopt, std::string(), nullptr, 0, std::nullopt);
}

void BRDInternalBrindleFlags::SetSnapshot(
    std::shared_ptr<const BRDBrindleFlagsSnapshot> snapshot) {
  absl::MutexLock lock(&snapshot_mu_);
  snapshot_ = std::move(snapshot);
}

std::shared_ptr<const BRDBrindleFlagsSnapshot>
BRDInternalBrindleFlags::snapshot() {
  // Blocks until the first load has ended, then returns the current pointer. The caller keeps that
  // snapshot even if a later update replaces it.
  waitForConfigsToLoad();
  absl::MutexLock lock(&snapshot_mu_);
  return snapshot_;
}

void BRDInternalBrindleFlags::startLoading() {
  // The atomic check skips the lock once loading has started. The re-check under mu_ makes sure
  // only one of two racing callers posts the load.
  if (started_loading_.load()) return;
  {
    absl::MutexLock lock(&mu_);
    if (started_loading_.load()) return;
    started_loading_.store(true);
  }
  committedConfiguration(
      [self = shared_from_this()](
          std::shared_ptr<const BRDBrindleConfiguration> configuration,
          platform::ErrorPtr error) {
        self->FinishLoad(std::move(configuration), std::move(error));
      });
}

void BRDInternalBrindleFlags::FinishLoad(
    std::shared_ptr<const BRDBrindleConfiguration> configuration,
    platform::ErrorPtr error) {
  // Only two outcomes pass unchanged: the no-commit error, or a configuration whose user id is
  // empty. A configuration for an account, or any other error, is logged and turned into -3, so
  // the next step installs the empty snapshot and discards that configuration.
  if (!BRDBrindleUtil::brd_isNoCommitError(error) &&
      (configuration == nullptr || configuration->userID() != std::string())) {
    VSPLogInternal(VSPLogLevelError, __FILE__, __func__, __LINE__,
                   BRDStandardVSPLogMetadata(), 0, nullptr,
                   "Invalid State. Internal Brindle must be committed to "
                   "logged out user.");
    BRDBrindleError::error(&error, BRDBrindleErrorCodeNoCommit);
  }
  updateWithConfiguration(std::move(configuration), std::move(error));
  // Signalled after the update, so released readers see the final snapshot.
  configsFinishedLoading();
}

void BRDInternalBrindleFlags::committedConfiguration(
    ConfigurationCompletion completion) {
  _chn_dispatch_async_named_cstr(
      kCommittedConfigurationName, sizeof(kCommittedConfigurationName) - 1,
      work_queue_,
      [package = package_name_, completion = std::move(completion)] {
        platform::ErrorPtr error;
        std::optional<experiments::brindle::ios::ConfigurationSnapshot> stored =
            BRDSnapshot::committedSnapshotForPackage(package, std::nullopt,
                                                     &error);
        // A failed read passes its error on with no configuration; the completion runs on the work
        // queue.
        if (!stored.has_value()) {
          completion(nullptr, std::move(error));
          return;
        }
        completion(BRDSnapshot::snapshotToConfiguration(*stored), nullptr);
      });
}

void BRDInternalBrindleFlags::updateWithConfiguration(
    std::shared_ptr<const BRDBrindleConfiguration> configuration,
    platform::ErrorPtr error) {
  // An error takes precedence over a configuration passed with it. Only -2 and -3 in the library's
  // domain clear the snapshot; other errors keep it.
  if (error != nullptr) {
    if (IsBrindleError(error, BRDBrindleErrorCodeNotRegistered) ||
        IsBrindleError(error, BRDBrindleErrorCodeNoCommit)) {
      SetSnapshot(EmptySnapshot());
    }
    return;
  }
  // No configuration and no error leave the snapshot as it is.
  if (configuration == nullptr) return;
  BRDBrindleFlagsDictionary flags;
  if (configuration->flags().has_value()) {
    for (const auto& [key, flag] : *configuration->flags()) {
      // Flags are keyed by their own name, not their dictionary key. A flag without a name goes
      // under "", and a later flag with the same name replaces the earlier one.
      flags.insert_or_assign(flag.name().value_or(""), flag);
    }
  }
  SetSnapshot(std::make_shared<const BRDBrindleFlagsSnapshot>(
      package_name_, configuration->serverToken(), std::string(),
      configuration->tokens(), configuration->configurationVersion(),
      std::move(flags)));
}

void BRDInternalBrindleFlags::waitForConfigsToLoad() {
  startLoading();
  absl::MutexLock lock(&loaded_mu_);
  while (!configs_loaded_) loaded_cv_.Wait(&loaded_mu_);
}

void BRDInternalBrindleFlags::configsFinishedLoading() {
  absl::MutexLock lock(&loaded_mu_);
  configs_loaded_ = true;
  loaded_cv_.SignalAll();
}

void BRDInternalBrindleFlags::prepareForCommit() { waitForConfigsToLoad(); }

bool BRDInternalBrindleFlags::configsLoaded() const {
  absl::MutexLock lock(&loaded_mu_);
  return configs_loaded_;
}
