#ifndef TESTING_CLIENTLOG_TRACKING_BRINDLE_H_
#define TESTING_CLIENTLOG_TRACKING_BRINDLE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindle.h"
#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace vt_testing {

// A flag store that passes every call on to a real one and keeps count of
// the callbacks still owed, so that a test can wait for the work it started
// (a sync runs on after its caller returned) before its folders go:
//
//   auto tracked = std::make_shared<TrackingBrindle>(store);
//   ... hand `tracked` to the code under test ...
//   tracked->WaitForCallbacks();
//
// It also records the registrations and syncs asked for, and can refuse
// registrations with a given error (the real store is then not asked).
class TrackingBrindle : public BRDBrindle {
 public:
  struct Registration {
    std::string package;
    int64_t version;
    std::vector<int64_t> log_sources;
  };

  explicit TrackingBrindle(std::shared_ptr<BRDBrindle> store);

  // Returns once every callback handed to the store has returned.
  void WaitForCallbacks();
  std::vector<Registration> registrations() const;
  int syncs() const;
  // None: registrations go to the store again.
  void FailRegistrations(platform::ErrorPtr error);

  void syncExperimentsWithServer(
      std::shared_ptr<BRDBrindleAccountService> server,
      BRDSyncCallback callback) override;
  void registerPackage(const std::string& packageName, int64_t version,
                       const std::vector<int64_t>& logSources,
                       std::optional<std::string> params,
                       BRDErrorCallback callback) override;
  void registerPackage(const std::string& packageName,
                       const std::vector<int64_t>& logSources,
                       std::optional<std::string> params,
                       BRDErrorCallback callback) override;
  void registerPackage(const std::string& packageName, int64_t version,
                       const std::vector<int64_t>& logSources,
                       std::optional<std::string> params,
                       std::optional<std::string> quaverInfo,
                       BRDErrorCallback callback) override;
  void commitConfiguration(const std::string& packageName,
                           std::optional<std::string> user,
                           BRDConfigurationCallback committer) override;
  void experimentTokens(int64_t logSource, VSPAccountIDRef accountID,
                        BRDExperimentTokensCallback callback) override;
  void experimentTokensForCurrentBundleWithCallback(
      BRDExperimentTokensCallback callback) override;
  void committedConfiguration(const std::string& packageName,
                              std::optional<std::string> user,
                              BRDConfigurationCallback callback) override;
  void committedConfiguration(const std::string& packageName,
                              BRDConfigurationCallback callback) override;
  void setExternalExperimentIDs(const std::vector<int64_t>& ids,
                                const std::string& moduleNamespace,
                                int64_t logSource,
                                BRDErrorCallback callback) override;
  void addCommitObserver(
      const std::shared_ptr<BRDCommitObserver>& observer) override;
  void removeCommitObserver(
      const std::shared_ptr<BRDCommitObserver>& observer) override;
  bool debugForceSyncs() const override;
  void setDebugForceSyncs(bool value) override;
  std::optional<std::string> overrideServerURL() const override;
  void setOverrideServerURL(std::optional<std::string> url) override;
  void clearExperimentsSnapshotForPackageName(
      const std::string& packageName) override;

 private:
  // Wraps `callback` so that the count drops once it has returned.
  template <typename... Args>
  std::function<void(Args...)> Track(std::function<void(Args...)> callback);
  void Done();

  const std::shared_ptr<BRDBrindle> store_;
  mutable base::Mutex mu_;
  base::CondVar settled_;
  int owed_ ABSL_GUARDED_BY(mu_) = 0;
  int syncs_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<Registration> registrations_ ABSL_GUARDED_BY(mu_);
  platform::ErrorPtr registration_error_ ABSL_GUARDED_BY(mu_);
};

}  // namespace vt_testing

#endif  // TESTING_CLIENTLOG_TRACKING_BRINDLE_H_
