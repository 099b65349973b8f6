/*
 * Keeps one package's committed flags for a user as an immutable snapshot, replaced atomically on
 * each update. The first load is started once and marks loading done. Readers going through
 * snapshot() block until then. A commit for a user clears that mark and waits for its own
 * callback. When a commit changes the flags, server token or tokens, weakly held listeners are
 * told. Every callback to the reader captures a weak pointer, so a destroyed reader is never kept
 * alive and its late callbacks do nothing.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlags.h"

#include <utility>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"

namespace {

// Drops `listener` from the held listeners, and with it every listener that
// is gone, so the list never grows with dead entries.
void EraseListenerAndGoneOnes(
    std::vector<std::weak_ptr<BRDBrindleFlagsListener>>& listeners,
    const std::shared_ptr<BRDBrindleFlagsListener>& listener) {
  // A single pass drops both expired entries and `listener` itself.
  std::erase_if(listeners, [&listener](const auto& held) {
    std::shared_ptr<BRDBrindleFlagsListener> strong = held.lock();
    return strong == nullptr || strong == listener;
  });
}

}  // namespace

std::shared_ptr<BRDBrindleFlags> BRDBrindleFlags::initWithPackageName(
    std::string packageName, std::string userID,
    std::shared_ptr<BRDBrindle> brindle, bool autoUpdate, bool startLoading) {
  // Built with make_shared because loading and commits call weak_from_this, which needs an object
  // owned by a shared_ptr.
  auto flags = std::make_shared<BRDBrindleFlags>(
      std::move(packageName), std::move(userID), std::move(brindle));
  // Without it, loading starts on the first wait, snapshot or commit.
  if (startLoading) flags->startLoading();
  return flags;
}

std::shared_ptr<BRDBrindleFlags> BRDBrindleFlags::initWithPackageName(
    std::string packageName, std::string userID,
    std::shared_ptr<BRDBrindle> brindle, bool autoUpdate) {
  return initWithPackageName(std::move(packageName), std::move(userID),
                             std::move(brindle), autoUpdate, true);
}

std::shared_ptr<BRDBrindleFlags> BRDBrindleFlags::initWithPackageName(
    std::string packageName, std::string userID) {
  return initWithPackageName(std::move(packageName), std::move(userID),
                             BRDBrindle::sharedInstance(), true);
}

std::shared_ptr<BRDBrindleFlags> BRDBrindleFlags::initWithPackageName(
    std::string packageName) {
  // The user is an empty string, not absent.
  return initWithPackageName(std::move(packageName), std::string());
}

BRDBrindleFlags::BRDBrindleFlags(std::string packageName, std::string userID,
                                 std::shared_ptr<BRDBrindle> brindle)
    : package_name_(std::move(packageName)),
      hermetic_overrides_service_(InjectOptionalBRDHermeticOverridesService()),
      brindle_(std::move(brindle)),
      starting_user_id_(std::move(userID)) {
  // A reader has a snapshot from construction, so CurrentSnapshot never returns null.
  atomic_snapshot_.store(EmptySnapshot(starting_user_id_));
}

std::shared_ptr<const BRDBrindleFlagsSnapshot> BRDBrindleFlags::EmptySnapshot(
    const std::optional<std::string>& userID) const {
  // The empty snapshot has no server token, no tokens, version 0 and no flags.
  return std::make_shared<const BRDBrindleFlagsSnapshot>(
      package_name_, std::nullopt, userID, nullptr, 0, std::nullopt);
}

void BRDBrindleFlags::startLoading() {
  // The unlocked check is a fast path. The check under `start_mu_` makes sure only one caller
  // issues the load.
  if (started_loading_.load()) return;
  {
    base::MutexLock lock(start_mu_);
    if (started_loading_.load()) return;
    started_loading_.store(true);
  }
  std::weak_ptr<BRDBrindleFlags> weak = weak_from_this();
  // Multi-commit packages ask for the starting user's own committed configuration and count
  // loading as done whatever comes back.
  if (BRDBrindleUtil::brd_isMultiCommitPackage(package_name_)) {
    brindle_->committedConfiguration(
        package_name_, starting_user_id_,
        [weak](std::shared_ptr<const BRDBrindleConfiguration> configuration,
               platform::ErrorPtr error) {
          std::shared_ptr<BRDBrindleFlags> self = weak.lock();
          if (self == nullptr) return;
          self->updateWithConfiguration(configuration, self->starting_user_id_,
                                        std::move(error));
          self->configsFinishedLoading();
        });
    return;
  }
  brindle_->committedConfiguration(
      package_name_,
      [weak](std::shared_ptr<const BRDBrindleConfiguration> configuration,
             platform::ErrorPtr error) {
        std::shared_ptr<BRDBrindleFlags> self = weak.lock();
        if (self == nullptr) return;
        self->updateWithConfiguration(configuration, self->starting_user_id_,
                                      std::move(error));
        // A null configuration, or one committed for another user, leads to a commit for the
        // starting user. That commit's callback then marks loading done.
        if (configuration != nullptr &&
            configuration->userID() == self->starting_user_id_) {
          self->configsFinishedLoading();
        } else {
          // Committed for another user: this reader's user is committed
          // first, and readers wait for it.
          self->commitConfigurationForUserID(self->starting_user_id_, nullptr);
        }
      });
}

void BRDBrindleFlags::waitForConfigsToLoad() {
  startLoading();
  absl::MutexLock lock(&loaded_mu_);
  while (!configs_loaded_) loaded_cv_.Wait(&loaded_mu_);
}

void BRDBrindleFlags::configsFinishedLoading() {
  absl::MutexLock lock(&loaded_mu_);
  configs_loaded_ = true;
  loaded_cv_.SignalAll();
}

bool BRDBrindleFlags::configsLoaded() const {
  absl::MutexLock lock(&loaded_mu_);
  return configs_loaded_;
}

bool BRDBrindleFlags::updateWithConfiguration(
    std::shared_ptr<const BRDBrindleConfiguration> configuration,
    const std::optional<std::string>& userID, platform::ErrorPtr error) {
  // Hermetic overrides apply only when there is no error or nothing committed. If the service
  // returns null, the original configuration and error stand. If it returns a configuration, its
  // error, possibly cleared, replaces the original one.
  if ((error == nullptr || BRDBrindleUtil::brd_isNoCommitError(error)) &&
      hermetic_overrides_service_ != nullptr) {
    platform::ErrorPtr overrideError = error;
    std::shared_ptr<const BRDBrindleConfiguration> overridden =
        hermetic_overrides_service_->configWithHermeticOverrides(
            configuration, package_name_, &overrideError);
    if (overridden != nullptr) {
      configuration = std::move(overridden);
      error = std::move(overrideError);
    }
  }
  std::shared_ptr<const BRDBrindleFlagsSnapshot> current = CurrentSnapshot();
  // Missing commit or registration empties the snapshot for `userID`. It reports a change only
  // when the previous snapshot held flags, a server token or tokens.
  if (BRDBrindleUtil::brd_isNoCommitError(error) ||
      BRDBrindleUtil::brd_isNotRegisteredError(error)) {
    const bool had = current->flags().has_value() ||
                     current->serverToken().has_value() ||
                     current->tokens() != nullptr;
    atomic_snapshot_.store(EmptySnapshot(userID));
    return had;
  }
  // Other errors leave the current snapshot untouched and report no change.
  if (error != nullptr || configuration == nullptr) return false;

  BRDBrindleFlagsDictionary flags;
  if (configuration->flags().has_value()) {
    for (const auto& [key, flag] : *configuration->flags()) {
      // Flags are keyed by their own name when present. For example, map key "k" holding flag "f"
      // is stored under "f", and a later flag with the same name replaces an earlier one.
      flags.insert_or_assign(flag.name().value_or(key), flag);
    }
  }
  bool changed;
  const BRDBrindleFlagsDictionary empty;
  const BRDBrindleFlagsDictionary& before =
      current->flags().has_value() ? *current->flags() : empty;
  // Flags, server token and tokens decide the change, checked in that order. The configuration
  // version does not.
  if (flags != before) {
    changed = true;
  } else if (configuration->serverToken() != current->serverToken()) {
    changed = true;
  } else {
    const auto& a = configuration->tokens();
    const auto& b = current->tokens();
    changed = (a == nullptr) != (b == nullptr) ||
              (a != nullptr && !a->isEqual(b.get()));
  }
  // The snapshot is replaced even when nothing changed, so the user and version are always
  // current.
  atomic_snapshot_.store(std::make_shared<const BRDBrindleFlagsSnapshot>(
      package_name_, configuration->serverToken(), userID,
      configuration->tokens(), configuration->configurationVersion(),
      std::move(flags)));
  return changed;
}

void BRDBrindleFlags::commitConfigurationForUserID(
    const std::optional<std::string>& userID,
    std::function<void()> completionCallback) {
  std::weak_ptr<BRDBrindleFlags> weak = weak_from_this();
  brindle_->commitConfiguration(
      package_name_, userID,
      [weak, userID, completionCallback = std::move(completionCallback)](
          std::shared_ptr<const BRDBrindleConfiguration> configuration,
          platform::ErrorPtr error) {
        std::shared_ptr<BRDBrindleFlags> self = weak.lock();
        if (self == nullptr) return;
        // Order matters. The snapshot is updated before waiters are woken, so they read it.
        // Listeners run last, only on change, and outside any lock.
        const bool changed = self->updateWithConfiguration(
            configuration, userID, std::move(error));
        self->configsFinishedLoading();
        if (completionCallback) completionCallback();
        if (changed) self->callListeners(configuration);
      });
}

void BRDBrindleFlags::commitConfigurationForUserID(
    const std::optional<std::string>& userID) {
  // Waiting for the previous load and then clearing the flag makes the wait below block until this
  // commit's callback sets it again.
  startLoading();
  {
    absl::MutexLock lock(&loaded_mu_);
    while (!configs_loaded_) loaded_cv_.Wait(&loaded_mu_);
    configs_loaded_ = false;
  }
  commitConfigurationForUserID(userID, nullptr);
  waitForConfigsToLoad();
}

void BRDBrindleFlags::setUserID(std::optional<std::string> userID) {
  // The same present user needs no commit. An absent user always commits. CurrentSnapshot is used
  // here so this check does not itself wait.
  if (userID.has_value() && CurrentSnapshot()->userID() == userID) return;
  commitConfigurationForUserID(userID);
}

// Recommits for the current user. userID() first waits for loading.
void BRDBrindleFlags::update() { commitConfigurationForUserID(this->userID()); }

void BRDBrindleFlags::addListener(
    const std::shared_ptr<BRDBrindleFlagsListener>& listener) {
  if (listener == nullptr) return;
  base::MutexLock lock(listeners_mu_);
  // Erasing first keeps a listener from being held twice.
  EraseListenerAndGoneOnes(listeners_, listener);
  listeners_.push_back(listener);
}

void BRDBrindleFlags::removeListener(
    const std::shared_ptr<BRDBrindleFlagsListener>& listener) {
  if (listener == nullptr) return;
  base::MutexLock lock(listeners_mu_);
  EraseListenerAndGoneOnes(listeners_, listener);
}

void BRDBrindleFlags::callListeners(
    std::shared_ptr<const BRDBrindleConfiguration> configuration) {
  // Listeners are called from a copy, so `listeners_mu_` is not held while they run and they can
  // add or remove listeners.
  std::vector<std::weak_ptr<BRDBrindleFlagsListener>> copy;
  {
    base::MutexLock lock(listeners_mu_);
    copy = listeners_;
  }
  for (const auto& held : copy) {
    if (std::shared_ptr<BRDBrindleFlagsListener> listener = held.lock()) {
      listener->flagsDidChangeWithConfiguration(*this, configuration);
    }
  }
}

std::shared_ptr<const BRDBrindleFlagsSnapshot> BRDBrindleFlags::snapshot() {
  // Blocks until the first load, or the pending commit, has finished.
  waitForConfigsToLoad();
  return CurrentSnapshot();
}

std::optional<std::string> BRDBrindleFlags::userID() {
  return snapshot()->userID();
}
