/*
 * Wraps a flag store, passing every call on and counting the callbacks it still owes. Each
 * callback-taking call goes through Track, which raises owed_ and attaches an Owed. The Owed
 * lowers the count exactly once: when the wrapper has run, or when the store drops the last copy
 * uncalled. WaitForCallbacks blocks on settled_ until owed_ reaches zero. Registrations and syncs
 * are recorded under mu_. The two versioned registerPackage overloads answer with
 * registration_error_ themselves when one is set.
 */
#include "testing/clientlog/tracking_brindle.h"

#include <atomic>
#include <utility>

namespace vt_testing {

namespace {

// Settles the count once: after the callback first returned, or when the
// store drops it uncalled.
class Owed {
 public:
  // done_ runs at most once: exchange returns the previous flag, so only the first Settle, whether
  // explicit or from the destructor, sees false.
  explicit Owed(std::function<void()> done) : done_(std::move(done)) {}
  // Runs when the last copy of the wrapper is destroyed, which covers a callback the store
  // discards without calling.
  ~Owed() { Settle(); }
  void Settle() {
    if (!settled_.exchange(true)) done_();
  }

 private:
  std::function<void()> done_;
  std::atomic<bool> settled_{false};
};

}  // namespace

TrackingBrindle::TrackingBrindle(std::shared_ptr<BRDBrindle> store)
    : store_(std::move(store)) {}

template <typename... Args>
std::function<void(Args...)> TrackingBrindle::Track(
    std::function<void(Args...)> callback) {
  {
    base::MutexLock lock(mu_);
    // The count rises before the store is asked, so a waiter cannot see zero while this call is
    // still in flight.
    ++owed_;
  }
  // Owed captures `this`, so this object must outlive every wrapper it hands out.
  auto owed = std::make_shared<Owed>([this] { Done(); });
  // Copies of the wrapper share one Owed, so copying it does not count twice.
  return [callback = std::move(callback), owed](Args... args) {
    // A null callback still settles the count. Settling after the callback returns means that
    // WaitForCallbacks returns only once the callback's work is done.
    if (callback) callback(std::forward<Args>(args)...);
    owed->Settle();
  };
}

void TrackingBrindle::Done() {
  base::MutexLock lock(mu_);
  // With two callbacks owed, the first Done moves 2 to 1 without signalling, and the second moves
  // 1 to 0 and wakes every waiter.
  if (--owed_ == 0) settled_.SignalAll();
}

void TrackingBrindle::WaitForCallbacks() {
  base::MutexLock lock(mu_);
  // The predicate is rechecked under mu_, and it returns at once when nothing is owed.
  settled_.Wait(mu_, [this] {
    mu_.AssertHeld();
    return owed_ == 0;
  });
}

std::vector<TrackingBrindle::Registration> TrackingBrindle::registrations()
    const {
  base::MutexLock lock(mu_);
  return registrations_;
}

int TrackingBrindle::syncs() const {
  base::MutexLock lock(mu_);
  return syncs_;
}

void TrackingBrindle::FailRegistrations(platform::ErrorPtr error) {
  base::MutexLock lock(mu_);
  registration_error_ = std::move(error);
}

void TrackingBrindle::syncExperimentsWithServer(
    std::shared_ptr<BRDBrindleAccountService> server,
    BRDSyncCallback callback) {
  {
    base::MutexLock lock(mu_);
    // Counted before the store is asked, whether or not the store ever answers.
    ++syncs_;
  }
  store_->syncExperimentsWithServer(std::move(server),
                                    Track(std::move(callback)));
}

void TrackingBrindle::registerPackage(const std::string& packageName,
                                      int64_t version,
                                      const std::vector<int64_t>& logSources,
                                      std::optional<std::string> params,
                                      BRDErrorCallback callback) {
  // Delegates with no quaver info, so this overload is recorded and refusable exactly like the
  // six-argument one.
  registerPackage(packageName, version, logSources, std::move(params),
                  std::nullopt, std::move(callback));
}

void TrackingBrindle::registerPackage(const std::string& packageName,
                                      const std::vector<int64_t>& logSources,
                                      std::optional<std::string> params,
                                      BRDErrorCallback callback) {
  {
    base::MutexLock lock(mu_);
    // This unversioned overload records version 0 and does not consult registration_error_, so it
    // always reaches the store.
    registrations_.push_back({packageName, 0, logSources});
  }
  store_->registerPackage(packageName, logSources, std::move(params),
                          Track(std::move(callback)));
}

void TrackingBrindle::registerPackage(const std::string& packageName,
                                      int64_t version,
                                      const std::vector<int64_t>& logSources,
                                      std::optional<std::string> params,
                                      std::optional<std::string> quaverInfo,
                                      BRDErrorCallback callback) {
  platform::ErrorPtr refusal;
  {
    base::MutexLock lock(mu_);
    registrations_.push_back({packageName, version, logSources});
    // The error is copied under the lock, so the callback below runs without mu_ held.
    refusal = registration_error_;
  }
  if (refusal != nullptr) {
    // A refused registration answers synchronously and is not tracked, so owed_ is unchanged.
    if (callback) callback(refusal);
    return;
  }
  store_->registerPackage(packageName, version, logSources, std::move(params),
                          std::move(quaverInfo), Track(std::move(callback)));
}

void TrackingBrindle::commitConfiguration(const std::string& packageName,
                                          std::optional<std::string> user,
                                          BRDConfigurationCallback committer) {
  store_->commitConfiguration(packageName, std::move(user),
                              Track(std::move(committer)));
}

void TrackingBrindle::experimentTokens(int64_t logSource,
                                       VSPAccountIDRef accountID,
                                       BRDExperimentTokensCallback callback) {
  store_->experimentTokens(logSource, std::move(accountID),
                           Track(std::move(callback)));
}

void TrackingBrindle::experimentTokensForCurrentBundleWithCallback(
    BRDExperimentTokensCallback callback) {
  store_->experimentTokensForCurrentBundleWithCallback(
      Track(std::move(callback)));
}

void TrackingBrindle::committedConfiguration(
    const std::string& packageName, std::optional<std::string> user,
    BRDConfigurationCallback callback) {
  store_->committedConfiguration(packageName, std::move(user),
                                 Track(std::move(callback)));
}

void TrackingBrindle::committedConfiguration(
    const std::string& packageName, BRDConfigurationCallback callback) {
  store_->committedConfiguration(packageName, Track(std::move(callback)));
}

void TrackingBrindle::setExternalExperimentIDs(
    const std::vector<int64_t>& ids, const std::string& moduleNamespace,
    int64_t logSource, BRDErrorCallback callback) {
  store_->setExternalExperimentIDs(ids, moduleNamespace, logSource,
                                   Track(std::move(callback)));
}

// Calls that take no callback, such as the observer and debug settings, pass straight through
// without tracking.
void TrackingBrindle::addCommitObserver(
    const std::shared_ptr<BRDCommitObserver>& observer) {
  store_->addCommitObserver(observer);
}

void TrackingBrindle::removeCommitObserver(
    const std::shared_ptr<BRDCommitObserver>& observer) {
  store_->removeCommitObserver(observer);
}

bool TrackingBrindle::debugForceSyncs() const {
  return store_->debugForceSyncs();
}

void TrackingBrindle::setDebugForceSyncs(bool value) {
  store_->setDebugForceSyncs(value);
}

std::optional<std::string> TrackingBrindle::overrideServerURL() const {
  return store_->overrideServerURL();
}

void TrackingBrindle::setOverrideServerURL(std::optional<std::string> url) {
  store_->setOverrideServerURL(std::move(url));
}

void TrackingBrindle::clearExperimentsSnapshotForPackageName(
    const std::string& packageName) {
  store_->clearExperimentsSnapshotForPackageName(packageName);
}

}  // namespace vt_testing
