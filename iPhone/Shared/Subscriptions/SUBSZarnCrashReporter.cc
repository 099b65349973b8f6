/*
 * Collects crash reports whose names contain kExecutableName from a system folder, counts those
 * created after a date stored in user defaults, and, when uploads are on, copies them into a
 * product folder capped at kMaxKeptReports entries. crashTimestamps drives the flow: list, filter,
 * sort oldest first, copy, then move the stored date to the newest counted report. The constructor
 * seeds the kept list from what the product folder already holds, and fetchCrashReports and
 * clearCrashReports read or delete that list under mu_.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnCrashReporter.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Subscriptions/AppGroupContainer.h"
#include "iPhone/Shared/Subscriptions/SUBSFileReading.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/foundation/format.h"
#include "platform/foundation/object.h"

const std::shared_ptr<SUBSZarnCrashReporter>&
SUBSZarnCrashReporter::sharedInstance() {
  // The heap-allocated shared_ptr is never freed, so it outlives static destruction at exit, and
  // the function-local static makes first creation thread-safe.
  static const auto* instance = new std::shared_ptr<SUBSZarnCrashReporter>(
      std::make_shared<SUBSZarnCrashReporter>(
          AppGroupContainer::tunnelexCrashReportDirectory(),
          AppGroupContainer::tunnelexCrashReportTemporaryDirectory()));
  return *instance;
}

SUBSZarnCrashReporter::SUBSZarnCrashReporter(
    std::string crashDirectory,
    std::optional<std::string> temporaryCrashDirectory,
    const platform::FileManager& files, platform::UserDefaults& defaults)
    : crashDirectory_(std::move(crashDirectory)),
      temporaryCrashDirectory_(std::move(temporaryCrashDirectory)),
      files_(files),
      defaults_(defaults) {
  // Runs before either switch can be set, so existing copies load even while uploads are off.
  loadLocalData();
}

std::string SUBSZarnCrashReporter::description() const {
  return absl::StrCat("<SUBSZarnCrashReporter: ", platform::AddressText(this),
                      ">");
}

std::vector<std::string> SUBSZarnCrashReporter::sortedCrashReportURLs() const {
  base::MutexLock lock(mu_);
  return sortedCrashReportURLs_;
}

std::vector<SUBSZarnCrashReporter::CrashReport>
SUBSZarnCrashReporter::crashReportsAtURL(const std::string& folder) const {
  std::vector<std::string> names;
  if (platform::ErrorPtr error =
          files_.contentsOfDirectoryAtPath(folder, &names)) {
    ZarnLog("[%@] Failed to get contents from directory %@. Error: %@",
            description(), folder, error);
    // A folder that cannot be listed gives no reports, which callers handle like an empty folder.
    return {};
  }
  std::vector<CrashReport> reports;
  for (std::string& name : names) {
    CrashReport report;
    // The path is built before the name is moved out of the listing entry.
    report.path = absl::StrCat(folder, "/", name);
    report.name = std::move(name);
    platform::FileAttributes attributes;
    if (platform::ErrorPtr error =
            files_.attributesOfItemAtPath(report.path, &attributes)) {
      // The error is kept rather than dropping the entry, so filterCrashReports can log it. In
      // loadLocalData such undated entries stay and sort first.
      report.creationDateError = std::move(error);
    } else {
      report.creationDate = attributes.creationDate;
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<SUBSZarnCrashReporter::CrashReport>
SUBSZarnCrashReporter::filterCrashReports(
    std::vector<CrashReport> reports) const {
  const std::optional<absl::Time> lastLogged =
      defaults_.dateForKey(kLastLoggedCrashTimestampKey);
  std::vector<CrashReport> kept;
  for (CrashReport& report : reports) {
    // Names come from the listing, so every name can be read here.
    if (!absl::StrContains(report.name, kExecutableName)) continue;
    if (!report.creationDate.has_value()) {
      ZarnLog("[%@] Failed to get the file creation time. Error:%@",
              description(), report.creationDateError);
      continue;
    }
    // Only strictly newer reports pass, since one stamped exactly at the stored date was counted
    // earlier. With nothing stored, every matching report passes.
    if (lastLogged.has_value() && *report.creationDate <= *lastLogged) continue;
    kept.push_back(std::move(report));
  }
  return kept;
}

void SUBSZarnCrashReporter::sortCrashReports(
    std::vector<CrashReport>& reports) const {
  // Reports without a date (only from the kept folder) go first.
  std::stable_sort(reports.begin(), reports.end(),
                   [](const CrashReport& a, const CrashReport& b) {
                     // A missing date counts as the infinite past, so those entries lead;
                     // stable_sort keeps equal keys in listing order.
                     return a.creationDate.value_or(absl::InfinitePast()) <
                            b.creationDate.value_or(absl::InfinitePast());
                   });
}

void SUBSZarnCrashReporter::loadLocalData() {
  if (!temporaryCrashDirectory_.has_value()) return;
  std::vector<CrashReport> reports =
      crashReportsAtURL(*temporaryCrashDirectory_);
  // An empty or unlistable folder leaves the kept list as it was.
  if (reports.empty()) return;
  sortCrashReports(reports);
  base::MutexLock lock(mu_);
  sortedCrashReportURLs_.clear();
  for (const CrashReport& report : reports) {
    sortedCrashReportURLs_.push_back(report.path);
  }
}

std::vector<absl::Time> SUBSZarnCrashReporter::crashTimestamps() {
  // With reporting off nothing is listed, copied or stored, so the reports still count as new once
  // it is turned on.
  if (!crashReportingEnabled()) return {};
  std::vector<CrashReport> reports =
      filterCrashReports(crashReportsAtURL(crashDirectory_));
  sortCrashReports(reports);
  // A skipped or failed copy does not hold the stored date back, so every report counted here is
  // passed over next time.
  saveSortedCurrentCrashReports(reports);
  std::vector<absl::Time> timestamps;
  for (const CrashReport& report : reports) {
    // Every report here has a date, because filterCrashReports dropped the rest.
    timestamps.push_back(*report.creationDate);
  }
  if (!timestamps.empty()) {
    // After sorting the last timestamp is the newest, and storing it makes the strict comparison
    // skip all these reports next time.
    defaults_.setObject(platform::Value(timestamps.back()),
                        kLastLoggedCrashTimestampKey);
  }
  return timestamps;
}

void SUBSZarnCrashReporter::saveSortedCurrentCrashReports(
    const std::vector<CrashReport>& reports) {
  if (!uploadCrashReportEnabled()) return;
  if (!temporaryCrashDirectory_.has_value()) {
    ZarnLog("[%@] Crash report temporary directory does not exist.",
            description());
    return;
  }
  // The lock spans the copies as well as the list, so overlapping calls cannot interleave their
  // appends and trims.
  base::MutexLock lock(mu_);
  for (const CrashReport& report : reports) {
    if (!files_.isReadableFileAtPath(report.path)) {
      ZarnLog("[%@] File at %@ is not readable.", description(), report.path);
      continue;
    }
    const std::string destination =
        absl::StrCat(*temporaryCrashDirectory_, "/", report.name);
    if (platform::ErrorPtr error =
            files_.copyItemAtPath(report.path, destination)) {
      ZarnLog("[%@] Failed to copy crash reports from %@ to %@. Error: %@",
              description(), report.path, destination, error);
      continue;
    }
    // Only successful copies join the list, after the loaded entries.
    sortedCrashReportURLs_.push_back(destination);
  }
  if (sortedCrashReportURLs_.size() > kMaxKeptReports) {
    // The oldest entries sit at the front and are trimmed first. For example, 10 loaded plus 2 new
    // gives 12, so drop is 2 and the first two files are deleted.
    const size_t drop = sortedCrashReportURLs_.size() - kMaxKeptReports;
    for (size_t i = 0; i < drop; ++i) {
      const std::string& path = sortedCrashReportURLs_[i];
      if (platform::ErrorPtr error = files_.removeItemAtPath(path)) {
        ZarnLog("[%@] Failed to remove file at %@. Error: %@", description(),
                path, error);
      }
    }
    // Entries are erased even when deleting their file failed, so the list never exceeds
    // kMaxKeptReports.
    sortedCrashReportURLs_.erase(
        sortedCrashReportURLs_.begin(),
        sortedCrashReportURLs_.begin() + static_cast<ptrdiff_t>(drop));
  }
}

std::optional<std::string> SUBSZarnCrashReporter::fetchCrashReports() {
  base::MutexLock lock(mu_);
  if (!temporaryCrashDirectory_.has_value()) {
    // With no product folder, a fixed notice is returned as the text.
    return std::string("\n\nCrash report directory not found.\n\n");
  }
  // An empty list gives an empty string, not nullopt.
  if (sortedCrashReportURLs_.empty()) return std::string();
  std::string bytes;
  for (const std::string& path : sortedCrashReportURLs_) {
    // Each file's bytes, or a note about the read error, are appended oldest first, and the buffer
    // becomes text only once at the end.
    SUBSAppendFileOrReadError(path, bytes);
  }
  return SUBSTextFromCollectedBytes(std::move(bytes));
}

void SUBSZarnCrashReporter::clearCrashReports() {
  base::MutexLock lock(mu_);
  for (const std::string& path : sortedCrashReportURLs_) {
    // Removal errors are ignored and the list is cleared regardless.
    files_.removeItemAtPath(path);
  }
  sortedCrashReportURLs_.clear();
}
