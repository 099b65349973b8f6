/*
 * Tests the crash reporter on real temporary folders: a source folder read as the system's reports
 * and a target for the kept copies, with a separate defaults suite for the stored date.
 * DatedFileManager sets creation dates so reports order exactly. Tests create files, then build a
 * reporter through MakeReporter, which turns both switches on. Files placed in the target before
 * construction are what the constructor loads. Captured log lines let failure paths be checked by
 * their messages.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnCrashReporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives the items the creation dates a test sets: file systems stamp births
// with a coarse clock, too coarse to order files made one after the other.
class DatedFileManager final : public platform::FileManager {
 public:
  // A later call for the same path overwrites its date.
  void SetCreationDate(const std::string& path, absl::Time date) {
    absl::MutexLock lock(&mu_);
    dates_[path] = date;
  }
  // The real file manager runs first, so a missing item still reports its error, and the date is
  // replaced only on success.
  platform::ErrorPtr attributesOfItemAtPath(
      const std::string& path,
      platform::FileAttributes* attributes) const override {
    platform::ErrorPtr error =
        FileManager::attributesOfItemAtPath(path, attributes);
    absl::MutexLock lock(&mu_);
    // Paths never given a date keep what the file system reported.
    if (error == nullptr && attributes != nullptr && dates_.count(path) != 0) {
      attributes->creationDate = dates_.at(path);
    }
    return error;
  }

 private:
  mutable absl::Mutex mu_;
  std::map<std::string, absl::Time> dates_ ABSL_GUARDED_BY(mu_);
};

// Whole days after a fixed base time, so Day(n) < Day(n+1) and dates compare exactly.
absl::Time Day(int n) { return absl::FromUnixSeconds(1700000000 + n * 86400); }

class CrashReporterTest : public ::testing::Test {
 protected:
  // Both folders exist before each test, so listing an empty folder succeeds instead of failing.
  CrashReporterTest() {
    files_.createDirectoryAtPath(source_, true);
    files_.createDirectoryAtPath(target_, true);
  }

  // A report in the source folder (or elsewhere) made at `date`.
  std::string AddReport(const std::string& folder, const std::string& name,
                        absl::Time date, const std::string& contents = "") {
    const std::string path = absl::StrCat(folder, "/", name);
    // Default contents hold the name, so fetched text shows which files were read and in what
    // order.
    EXPECT_TRUE(files_.createFileAtPath(
        path, contents.empty() ? "report " + name + "\n" : contents));
    files_.SetCreationDate(path, date);
    return path;
  }
  std::shared_ptr<SUBSZarnCrashReporter> MakeReporter(
      std::optional<std::string> target) {
    auto reporter = std::make_shared<SUBSZarnCrashReporter>(
        source_, std::move(target), files_, *defaults_);
    reporter->setCrashReportingEnabled(true);
    reporter->setUploadCrashReportEnabled(true);
    return reporter;
  }
  std::vector<std::string> TargetNames() const {
    std::vector<std::string> names;
    EXPECT_EQ(files_.contentsOfDirectoryAtPath(target_, &names), nullptr);
    return names;
  }
  std::optional<absl::Time> Stored() const {
    return defaults_->dateForKey(
        SUBSZarnCrashReporter::kLastLoggedCrashTimestampKey);
  }

  vt_testing::ScopedTempDir temp_;
  // Members initialize in declaration order, so temp_ exists before home_, source_ and target_ use
  // its path.
  platform::ScopedHomeDirectory home_{temp_.path()};
  vt_testing::ScopedLogCapture logs_;
  DatedFileManager files_;
  std::shared_ptr<platform::UserDefaults> defaults_ =
      platform::UserDefaults::initWithSuiteName("crash.test");
  const std::string source_ = temp_.Child("DiagnosticReports");
  const std::string target_ = temp_.Child("Product/DiagnosticReports");
};

// Even with a matching report and uploads on, the off switch leaves no stored date and an empty
// target.
TEST_F(CrashReporterTest, NothingIsLookedAtWhileReportingIsOff) {
  AddReport(source_, "Tunnelex-1.ips", Day(1));
  auto reporter = MakeReporter(target_);
  reporter->setCrashReportingEnabled(false);
  EXPECT_THAT(reporter->crashTimestamps(), IsEmpty());
  EXPECT_EQ(Stored(), std::nullopt);
  EXPECT_THAT(TargetNames(), IsEmpty());
}

TEST_F(CrashReporterTest, NewReportsOfTheExtensionAreCountedOnceAndCopied) {
  AddReport(source_, "Tunnelex-b.ips", Day(3));
  AddReport(source_, "Tunnelex-a.ips", Day(2));
  AddReport(source_, "Tunnelex-c.ips", Day(4));
  AddReport(source_, "OtherApp-d.ips", Day(5));
  AddReport(source_, "tunnelex-e.ips", Day(6));  // the test is case-sensitive
  auto reporter = MakeReporter(target_);

  // Created as b (Day 3), a (Day 2), c (Day 4), the result comes out in date order. OtherApp-d and
  // the lowercase tunnelex-e are newer but fail the name check.
  EXPECT_THAT(reporter->crashTimestamps(), ElementsAre(Day(2), Day(3), Day(4)));
  EXPECT_EQ(Stored(), Day(4));
  EXPECT_THAT(TargetNames(), ElementsAre("Tunnelex-a.ips", "Tunnelex-b.ips",
                                         "Tunnelex-c.ips"));
  EXPECT_THAT(
      reporter->sortedCrashReportURLs(),
      ElementsAre(target_ + "/Tunnelex-a.ips", target_ + "/Tunnelex-b.ips",
                  target_ + "/Tunnelex-c.ips"));
  // Copies are joined with no separator, oldest first.
  EXPECT_EQ(reporter->fetchCrashReports(),
            "report Tunnelex-a.ips\nreport Tunnelex-b.ips\n"
            "report Tunnelex-c.ips\n");

  // Counted once: the stored date is not counted again, a later one is.
  EXPECT_THAT(reporter->crashTimestamps(), IsEmpty());
  // Equal to the stored Day(4), so it is skipped, while the one a nanosecond later is counted and
  // stored.
  AddReport(source_, "Tunnelex-same.ips", Day(4));
  AddReport(source_, "Tunnelex-later.ips", Day(4) + absl::Nanoseconds(1));
  EXPECT_THAT(reporter->crashTimestamps(),
              ElementsAre(Day(4) + absl::Nanoseconds(1)));
  EXPECT_EQ(Stored(), Day(4) + absl::Nanoseconds(1));
}

TEST_F(CrashReporterTest, TheTenNewestCopiesAreKept) {
  for (int i = 0; i < 10; ++i) {
    // Ten copies, Day(0) to Day(9), fill the target before construction.
    AddReport(target_, absl::StrCat("Tunnelex-kept", i, ".ips"), Day(i));
  }
  auto reporter = MakeReporter(target_);
  ASSERT_EQ(reporter->sortedCrashReportURLs().size(), 10u);
  AddReport(source_, "Tunnelex-new1.ips", Day(20));
  AddReport(source_, "Tunnelex-new2.ips", Day(21));

  // Two new copies make twelve, so kept0 and kept1 are deleted and the list starts at kept2.
  EXPECT_EQ(reporter->crashTimestamps().size(), 2u);
  const std::vector<std::string> kept = reporter->sortedCrashReportURLs();
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), target_ + "/Tunnelex-kept2.ips");
  EXPECT_EQ(kept.back(), target_ + "/Tunnelex-new2.ips");
  EXPECT_FALSE(files_.fileExistsAtPath(target_ + "/Tunnelex-kept0.ips"));
  EXPECT_FALSE(files_.fileExistsAtPath(target_ + "/Tunnelex-kept1.ips"));
  EXPECT_EQ(TargetNames().size(), 10u);
}

TEST_F(CrashReporterTest, AClashingCopyIsLoggedAndStillCounted) {
  auto reporter = MakeReporter(target_);
  // The reporter exists before the target file, so its list starts empty, and the copy fails
  // because the destination name is taken.
  AddReport(source_, "Tunnelex-x.ips", Day(1), "new\n");
  AddReport(target_, "Tunnelex-x.ips", Day(0), "old\n");

  EXPECT_THAT(reporter->crashTimestamps(), ElementsAre(Day(1)));
  EXPECT_TRUE(logs_.Contains("Failed to copy crash reports from " + source_ +
                             "/Tunnelex-x.ips to " + target_ +
                             "/Tunnelex-x.ips. Error: "));
  // The failed copy stays off the list and the old file is untouched, yet its date is counted and
  // stored.
  EXPECT_THAT(reporter->sortedCrashReportURLs(), IsEmpty());
  EXPECT_EQ(files_.contentsAtPath(target_ + "/Tunnelex-x.ips"), "old\n");
  EXPECT_EQ(Stored(), Day(1));
}

TEST_F(CrashReporterTest, UnreadableReportsAreCountedButNotCopied) {
  // A link to a missing path is listed and dated but fails the readable check, so it is counted
  // but not copied.
  ASSERT_EQ(symlink(temp_.Child("gone").c_str(),
                    (source_ + "/Tunnelex-gone.ips").c_str()),
            0);
  files_.SetCreationDate(source_ + "/Tunnelex-gone.ips", Day(1));
  auto reporter = MakeReporter(target_);
  EXPECT_THAT(reporter->crashTimestamps(), ElementsAre(Day(1)));
  EXPECT_TRUE(logs_.Contains("File at " + source_ +
                             "/Tunnelex-gone.ips is not readable."));
  EXPECT_THAT(TargetNames(), IsEmpty());
}

TEST_F(CrashReporterTest, UploadsOffCountButNeverCopy) {
  AddReport(source_, "Tunnelex-1.ips", Day(1));
  auto reporter = MakeReporter(target_);
  reporter->setUploadCrashReportEnabled(false);
  // With uploads off the date is still stored, so enabling uploads later finds nothing newer and
  // nothing is copied.
  EXPECT_THAT(reporter->crashTimestamps(), ElementsAre(Day(1)));
  reporter->setUploadCrashReportEnabled(true);
  EXPECT_THAT(reporter->crashTimestamps(), IsEmpty());
  EXPECT_THAT(TargetNames(), IsEmpty());
}

TEST_F(CrashReporterTest, WithoutTargetFolderEveryLookSaysSo) {
  AddReport(source_, "Tunnelex-1.ips", Day(1));
  auto reporter = MakeReporter(std::nullopt);
  EXPECT_THAT(reporter->crashTimestamps(), ElementsAre(Day(1)));
  EXPECT_THAT(reporter->crashTimestamps(), IsEmpty());
  // The notice is logged on each call, even one with no new reports, because the copy step checks
  // the folder before looping.
  EXPECT_EQ(logs_.Count("Crash report temporary directory does not exist."), 2);
  EXPECT_EQ(reporter->fetchCrashReports(),
            "\n\nCrash report directory not found.\n\n");
}

TEST_F(CrashReporterTest, FetchingAndClearingTheKeptCopies) {
  auto reporter = MakeReporter(target_);
  EXPECT_EQ(reporter->fetchCrashReports(), "");
  AddReport(source_, "Tunnelex-1.ips", Day(1), "one\n");
  AddReport(source_, "Tunnelex-2.ips", Day(2), "\xff\n");
  // Both are copied, and the second's contents are not UTF-8.
  reporter->crashTimestamps();
  // Not UTF-8: no text at all.
  EXPECT_EQ(reporter->fetchCrashReports(), std::nullopt);

  // Deleting the file leaves its entry in the list, so the fetch gives the first file's text and
  // then a read-error note.
  ASSERT_EQ(files_.removeItemAtPath(target_ + "/Tunnelex-2.ips"), nullptr);
  const std::optional<std::string> text = reporter->fetchCrashReports();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 4), "one\n");
  EXPECT_NE(
      text->find("\n\nUnable to read file " + target_ + "/Tunnelex-2.ips: "),
      std::string::npos);

  // Clearing deletes the files and empties the list, and the next fetch is empty again.
  reporter->clearCrashReports();
  EXPECT_THAT(reporter->sortedCrashReportURLs(), IsEmpty());
  EXPECT_THAT(TargetNames(), IsEmpty());
  EXPECT_EQ(reporter->fetchCrashReports(), "");
}

// Only regular files are read: a link in the kept folder named like a
// report does not hand over its target, and a FIFO does not block the fetch.
TEST_F(CrashReporterTest, FetchingReadsOnlyRegularFiles) {
  // The target gets a regular file, a link to a file outside it and a FIFO, dated to load in that
  // order.
  AddReport(target_, "Tunnelex-1.ips", Day(1), "one\n");
  const std::string secret =
      AddReport(temp_.path(), "secret", Day(0), "secret\n");
  ASSERT_EQ(symlink(secret.c_str(), (target_ + "/Tunnelex-2.ips").c_str()), 0);
  files_.SetCreationDate(target_ + "/Tunnelex-2.ips", Day(2));
  ASSERT_EQ(mkfifo((target_ + "/Tunnelex-3.ips").c_str(), 0600), 0);
  files_.SetCreationDate(target_ + "/Tunnelex-3.ips", Day(3));
  auto reporter = MakeReporter(target_);
  // All three load, because loading applies no name or type filter.
  ASSERT_EQ(reporter->sortedCrashReportURLs().size(), 3u);

  const std::optional<std::string> text = reporter->fetchCrashReports();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 4), "one\n");
  // The linked file's contents must not appear, and each non-regular entry leaves a read-error
  // note.
  EXPECT_EQ(text->find("secret"), std::string::npos) << *text;
  for (const char* name : {"/Tunnelex-2.ips", "/Tunnelex-3.ips"}) {
    EXPECT_NE(text->find("\n\nUnable to read file " + target_ + name + ": "),
              std::string::npos)
        << name;
  }
}

TEST_F(CrashReporterTest, AMissingSourceFolderIsLogged) {
  // Built directly, with a source folder that was never created.
  auto reporter = std::make_shared<SUBSZarnCrashReporter>(
      temp_.Child("none"), target_, files_, *defaults_);
  reporter->setCrashReportingEnabled(true);
  EXPECT_THAT(reporter->crashTimestamps(), IsEmpty());
  EXPECT_TRUE(logs_.Contains("Failed to get contents from directory " +
                             temp_.Child("none") + ". Error: "));
}

}  // namespace
