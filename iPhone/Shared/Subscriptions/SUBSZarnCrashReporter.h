#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNCRASHREPORTER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNCRASHREPORTER_H_

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnProviderCollaborators.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"

// Finds the extension's own crash reports that the system wrote since the
// last look, gives their creation dates to the next session start, and, when
// the app allows uploads, copies them into the product's diagnostic-report
// folder, where the ten newest copies are kept.
//
// The stored date under "lastLoggedCrashTimestamp" moves past every report
// counted, so each is counted once across runs. The kept copies, the target
// folder and the copy step are guarded by one lock; the switches are atomic.
class SUBSZarnCrashReporter final : public SUBSZarnCrashReporting {
 public:
  static constexpr absl::string_view kLastLoggedCrashTimestampKey =
      "lastLoggedCrashTimestamp";
  // The extension's executable name, which its reports' names contain.
  static constexpr absl::string_view kExecutableName = "Tunnelex";
  static constexpr size_t kMaxKeptReports = 10;

  // The process's collector over the system's and the product's folders.
  static const std::shared_ptr<SUBSZarnCrashReporter>& sharedInstance();

  // initWithCrashDirectory:temporaryCrashDirectory: loads the copies already
  // in the target folder. The file manager and the defaults are the process's
  // unless given (tests give a file manager that knows creation dates).
  SUBSZarnCrashReporter(std::string crashDirectory,
                        std::optional<std::string> temporaryCrashDirectory,
                        const platform::FileManager& files =
                            platform::FileManager::defaultManager(),
                        platform::UserDefaults& defaults =
                            platform::UserDefaults::standardUserDefaults());

  bool crashReportingEnabled() const { return crashReportingEnabled_.load(); }
  void setCrashReportingEnabled(bool enabled) override {
    crashReportingEnabled_ = enabled;
  }
  bool uploadCrashReportEnabled() const {
    return uploadCrashReportEnabled_.load();
  }
  void setUploadCrashReportEnabled(bool enabled) override {
    uploadCrashReportEnabled_ = enabled;
  }

  // The creation dates of the reports new since the last call, oldest first;
  // copies them for upload when that is on.
  std::vector<absl::Time> crashTimestamps();
  // The kept copies' contents as one text; nothing when they are not UTF-8.
  std::optional<std::string> fetchCrashReports();
  // Deletes the kept copies.
  void clearCrashReports();

  // The kept copies, oldest first (tests).
  std::vector<std::string> sortedCrashReportURLs() const;
  // "<SUBSZarnCrashReporter: 0x...>", which every log line begins with.
  std::string description() const;

 private:
  struct CrashReport {
    std::string path;
    std::string name;
    std::optional<absl::Time> creationDate;
    platform::ErrorPtr creationDateError;
  };

  std::vector<CrashReport> crashReportsAtURL(const std::string& folder) const;
  std::vector<CrashReport> filterCrashReports(
      std::vector<CrashReport> reports) const;
  void sortCrashReports(std::vector<CrashReport>& reports) const;
  void loadLocalData();
  void saveSortedCurrentCrashReports(const std::vector<CrashReport>& reports);

  const std::string crashDirectory_;
  const std::optional<std::string> temporaryCrashDirectory_;
  const platform::FileManager& files_;
  platform::UserDefaults& defaults_;
  std::atomic<bool> crashReportingEnabled_{false};
  std::atomic<bool> uploadCrashReportEnabled_{false};

  mutable base::Mutex mu_;
  std::vector<std::string> sortedCrashReportURLs_ ABSL_GUARDED_BY(mu_);
};

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNCRASHREPORTER_H_
