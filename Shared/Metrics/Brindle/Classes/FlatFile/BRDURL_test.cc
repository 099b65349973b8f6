// The store's layout in temporary roots: every folder and file name, name
// checks, listings, atomic writes, registrations and the backup mark.

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/backup_exclusion.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/recording_assertion_handler.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// Each test runs against the roots held by roots_, with a capturing logger installed as the shared
// logger so that log lines can be counted and matched.
class BRDURLTest : public testing::Test {
 protected:
  // Uses stat rather than fileExistsAtPath, so a plain file at the path does not count as a
  // folder.
  static bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  static bool Exists(const std::string& path) {
    return platform::FileManager::defaultManager().fileExistsAtPath(path);
  }
  // ASSERT_TRUE inside a void helper returns only from the helper, so a failed write does not stop
  // the calling test.
  static void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(
        platform::FileManager::defaultManager().createFileAtPath(path, bytes));
  }

  vt_testing::ScopedBrindleRoots roots_;
  std::shared_ptr<platform::logger::CapturingLogger> shared_log_ =
      std::make_shared<platform::logger::CapturingLogger>();
  // Declared after shared_log_, which it takes, because members are initialised in declaration
  // order.
  platform::logger::ScopedSharedLogger shared_logger_{shared_log_};
};

TEST_F(BRDURLTest, LayoutTable) {
  platform::ErrorPtr error;
  EXPECT_EQ(BRDURL::sharedDirectoryWithError(&error), roots_.Shared());
  EXPECT_EQ(BRDURL::localDirectoryWithError(&error), roots_.Local());
  struct Case {
    std::optional<std::string> url;
    std::string expected;
  };
  // All paths are computed while the array is initialised, so every folder already exists before
  // the folder checks below.
  const Case cases[] = {
      {BRDURL::sharedSubDirectoryWithName("registration", "p", &error),
       roots_.Shared("registration/p.pb")},
      {BRDURL::localSubDirectory("committed", "p", &error),
       roots_.Local("committed/p.pb")},
      {BRDURL::sharedSubDirectoryWithName("committed", "p#@app-acct", &error),
       roots_.Shared("committed/p#@app-acct.pb")},
      {BRDURL::uncommittedURLForPackage("p", "acct", &error),
       roots_.Shared("uncommitted/acct/p.pb")},
      {BRDURL::uncommittedURLForPackage("p", "", &error),
       roots_.Shared("uncommitted/logged_out/p.pb")},
      {BRDURL::uncommittedURLForPackage("p", std::nullopt, &error),
       roots_.Shared("uncommitted/logged_out/p.pb")},
      {BRDURL::sharedSubDirectoryWithName("uncommitted", "sync_metadata",
                                          &error),
       roots_.Shared("uncommitted/sync_metadata.pb")},
      {BRDURL::sharedSubDirectoryWithName("uncommitted",
                                          "sync_metadata_internal", &error),
       roots_.Shared("uncommitted/sync_metadata_internal.pb")},
      {BRDURL::sharedSubDirectoryWithName("cross", "a-b", &error),
       roots_.Shared("cross/a-b.pb")},
      {BRDURL::syncerLockFile(&error), roots_.Shared("global/lock.pb")},
      {BRDURL::sharedSubDirectoryWithName("global", "data", &error),
       roots_.Shared("global/data.pb")},
      {BRDURL::localSubDirectory("log_sources", "all", &error),
       roots_.Local("log_sources/all.pb")},
      {BRDURL::sharedSubDirectoryWithName("committed", &error),
       roots_.Shared("committed/")},
  };
  // Every call shares one slot, and successful calls leave it alone, so this single null check
  // covers all of them.
  EXPECT_EQ(error, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Compares an optional<string> with a string, which fails whenever the optional is empty.
    EXPECT_EQ(c.url, c.expected);
  }
  // Folders are made, files are not.
  EXPECT_TRUE(IsFolder(roots_.Shared("registration")));
  EXPECT_TRUE(IsFolder(roots_.Shared("uncommitted/logged_out")));
  EXPECT_TRUE(IsFolder(roots_.Shared("global")));
  EXPECT_TRUE(IsFolder(roots_.Local("log_sources")));
  // Naming a file does not create it.
  EXPECT_FALSE(Exists(roots_.Shared("registration/p.pb")));
  EXPECT_FALSE(Exists(roots_.Shared("global/lock.pb")));
}

TEST_F(BRDURLTest, NamesThatAreNoPlainNamesAreFileErrors) {
  // The NUL case needs an explicit length of 3, because building it from the C string would stop
  // at the NUL and give "a".
  const std::string bad[] = {
      "", ".", "..", "a/b", "../escape", "/abs", std::string("a\0b", 3)};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    platform::ErrorPtr error;
    EXPECT_EQ(BRDURL::sharedSubDirectoryWithName("cross", name, &error),
              std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), -10);
    // Reset between calls so that each expectation sees only the error of its own call.
    error = nullptr;
    EXPECT_EQ(BRDURL::uncommittedURLForPackage(name, "acct", &error),
              std::nullopt);
    EXPECT_NE(error, nullptr);
    if (!name.empty()) {  // an empty account is the logged-out one
      error = nullptr;
      EXPECT_EQ(BRDURL::uncommittedURLForPackage("p", name, &error),
                std::nullopt);
      EXPECT_NE(error, nullptr);
    }
    error = nullptr;
    EXPECT_FALSE(
        BRDURL::writeDataToLocalDirectory("x", "committed", name, &error));
    EXPECT_NE(error, nullptr);
    error = nullptr;
    EXPECT_EQ(BRDURL::sharedSubDirectoryWithName(name, &error), std::nullopt);
    EXPECT_NE(error, nullptr);
  }
  // Nothing was made outside the store.
  EXPECT_FALSE(Exists(roots_.Shared("escape.pb")));
  EXPECT_FALSE(Exists(roots_.Shared("cross/a")));
  // Ordinary names with ".", "#", "@" and "-" pass.
  platform::ErrorPtr error;
  // A name with dots, "#", "@" and "-" passes the check and maps straight to a file name.
  EXPECT_EQ(BRDURL::sharedSubDirectoryWithName(
                "cross", "com.x.a#@com.y-com.z#b", &error),
            roots_.Shared("cross/com.x.a#@com.y-com.z#b.pb"));
  EXPECT_EQ(error, nullptr);
}

TEST_F(BRDURLTest, ListingsKeepRecordFilesOnly) {
  platform::ErrorPtr error;
  const std::string folder =
      *BRDURL::sharedSubDirectoryWithName("committed", &error);
  // Each name misses a different rule: "b.PB" the exact-case extension, "c.txt" and "e.pb.bak" the
  // ending, ".d.pb" the hidden-entry rule, and "pb" the dot. Only "a.pb" is kept.
  for (const char* name : {"a.pb", "b.PB", "c.txt", ".d.pb", "e.pb.bak", "pb"})
    Write(folder + name, "");
  // A folder whose name ends in ".pb.d" is left out because of its ending.
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                folder + "f.pb.d", true),
            nullptr);
  // ElementsAre requires exactly one entry, and it also checks that the folder prefix was joined
  // in.
  EXPECT_THAT(*BRDURL::committedURLsWithError(&error),
              ElementsAre(folder + "a.pb"));
  EXPECT_EQ(error, nullptr);
  // The calls make these folders fresh, and they hold nothing.
  EXPECT_THAT(*BRDURL::localCommittedURLsWithError(&error), IsEmpty());
  EXPECT_THAT(*BRDURL::crossExperimentTokenURLsWithError(&error), IsEmpty());

  // A folder that cannot be listed: empty, with a file error.
  EXPECT_THAT(BRDURL::protoFilesAtURL(roots_.Shared("missing/"), &error),
              IsEmpty());
  // protoFilesAtURL lists without creating, so a missing folder yields the listing error and an
  // empty result.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -10);
}

TEST_F(BRDURLTest, WritesReplaceWholeFiles) {
  platform::ErrorPtr error;
  ASSERT_TRUE(
      BRDURL::writeDataToSharedDirectory("first", "registration", "p", &error));
  // The second write replaces the first, so the file holds "second" and nothing of "first".
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory("second", "registration", "p",
                                                 &error));
  ASSERT_TRUE(
      BRDURL::writeDataToLocalDirectory("local", "committed", "p", &error));
  std::string bytes;
  ASSERT_EQ(
      platform::ReadDataFromFile(roots_.Shared("registration/p.pb"), &bytes),
      nullptr);
  EXPECT_EQ(bytes, "second");
  ASSERT_EQ(platform::ReadDataFromFile(roots_.Local("committed/p.pb"), &bytes),
            nullptr);
  EXPECT_EQ(bytes, "local");
  // Nothing else is left in the folder, hidden temporary files included.
  size_t entries = 0;
  // directory_iterator also reports hidden entries, so a count of one shows that no temporary file
  // was left behind.
  for (const auto& entry :
       std::filesystem::directory_iterator(roots_.Shared("registration"))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // A folder in the way of the file: a file error carrying the cause.
  ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                roots_.Shared("registration/q.pb"), true),
            nullptr);
  // A folder at the target path makes the write fail, and the platform's error must survive as the
  // underlying error of the -10.
  EXPECT_FALSE(
      BRDURL::writeDataToSharedDirectory("x", "registration", "q", &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -10);
  EXPECT_NE(
      error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey),
      nullptr);
}

TEST_F(BRDURLTest, RegistrationReadsSkipEmptyAndCorruptFiles) {
  platform::ErrorPtr error;
  experiments::brindle::ios::RegistrationData first, second;
  first.set_config_package("first");
  second.set_config_package("second");
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
      first.SerializeAsString(), "registration", "first", &error));
  ASSERT_TRUE(
      BRDURL::writeDataToSharedDirectory("", "registration", "empty", &error));
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory("\xff\xff\xff", "registration",
                                                 "corrupt", &error));
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
      second.SerializeAsString(), "registration", "second", &error));
  // One of the five paths is missing and fails to read, so it is skipped just like the empty file.
  const std::vector<std::string> urls = {
      roots_.Shared("registration/first.pb"),
      roots_.Shared("registration/empty.pb"),
      roots_.Shared("registration/missing.pb"),
      roots_.Shared("registration/corrupt.pb"),
      roots_.Shared("registration/second.pb")};

  // Without a slot: skipped silently.
  auto registrations = BRDURL::registrationDataWithURLs(urls, nullptr);
  // Without a slot, the corrupt file is skipped with no log, and the two good records keep their
  // input order.
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[0].config_package(), "first");
  EXPECT_EQ(registrations[1].config_package(), "second");
  EXPECT_THAT(shared_log_->texts(), IsEmpty());

  // With a slot: the parse error stays there and is logged.
  registrations = BRDURL::registrationDataWithURLs(urls, &error);
  // The slot was still null before this call because the earlier writes succeeded, so the error
  // checked here comes from this read.
  EXPECT_EQ(registrations.size(), 2u);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "protobuf.parse");
  // There is exactly one log line, because only the corrupt file fails to parse; the missing and
  // empty files are not logged.
  ASSERT_EQ(shared_log_->calls().size(), 1u);
  EXPECT_THAT(shared_log_->calls()[0].text,
              testing::StartsWith("Corrupt Brindle registration: Error Domain="
                                  "protobuf.parse"));
  // Listing does not read contents, so the empty and corrupt files appear. UnorderedElementsAre
  // avoids depending on the listing order.
  EXPECT_THAT(*BRDURL::registrationURLsWithError(&error),
              UnorderedElementsAre(roots_.Shared("registration/first.pb"),
                                   roots_.Shared("registration/empty.pb"),
                                   roots_.Shared("registration/corrupt.pb"),
                                   roots_.Shared("registration/second.pb")));
}

TEST_F(BRDURLTest, BackupMarkIsRetriedUntilItSucceeds) {
  // Another test may already have marked the root in this process, which would make these calls
  // skip the mark.
  BRDURL::ResetBackupExclusionForTesting();
  platform::ErrorPtr error;
  {
    // Makes every mark fail while this scope lasts.
    platform::ScopedBackupExclusionFailure failing(
        platform::Error::Create("backup", 1));
    // A failed mark is logged, the root is still given, and the next call
    // tries again.
    EXPECT_EQ(BRDURL::sharedDirectoryWithError(&error), roots_.Shared());
    EXPECT_EQ(BRDURL::sharedDirectoryWithError(&error), roots_.Shared());
    // A failed mark is only logged and never fills the caller's slot.
    EXPECT_EQ(error, nullptr);
    const auto texts = shared_log_->texts();
    // Two calls make two attempts and leave two log lines, and texts[1] comes from the second
    // attempt.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_THAT(texts[1], testing::HasSubstr(
                              "Failed to exclude existing Brindle flat file "
                              "folder from back up: Error Domain=backup"));
  }
  bool excluded = false;
  // With the failure scope ended, the mark succeeds and `done` becomes true.
  BRDURL::sharedDirectoryWithError(&error);
  // Only checks that the query succeeds; the value of `excluded` is not compared.
  ASSERT_EQ(platform::IsExcludedFromBackup(roots_.Shared(), &excluded),
            nullptr);
  // Once it succeeded it is never asked again in this process.
  platform::ScopedBackupExclusionFailure failing(
      platform::Error::Create("backup", 1));
  // Failures are injected again, but no mark is attempted, so the log count stays at two.
  BRDURL::sharedDirectoryWithError(&error);
  EXPECT_EQ(shared_log_->texts().size(), 2u);
}

TEST_F(BRDURLTest, NoDefaultDirectoryIsMinusNine) {
  vt_testing::RecordingAssertionHandler asserts;
  // With no default directory set and no group containers installed, the lookup is expected to
  // find nothing, which gives -9.
  BRDBrindleUtil::brd_setDefaultDirectory(std::nullopt);
  platform::ScopedApplicationGroupContainers none(
      std::make_shared<platform::ApplicationGroupContainers>());
  platform::ErrorPtr error;
  EXPECT_EQ(BRDURL::sharedDirectoryWithError(&error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -9);
  error = nullptr;
  // The folder cannot be made, so the result is absent rather than empty, and the -9 passes
  // through unchanged.
  EXPECT_EQ(BRDURL::registrationURLsWithError(&error), std::nullopt);
  EXPECT_EQ(error->code(), -9);
  // The two failing lookups are expected to leave exactly two recorded assertions.
  EXPECT_EQ(asserts.descriptions().size(), 2u);
}

TEST_F(BRDURLTest, AnUncreatableRootIsAFileError) {
  // The default directory is a file, so no folder can be made below it.
  Write(roots_.temp().Child("plainfile"), "");
  // Creating "BRDBrindle/flat_file/" below a plain file fails, and that failure arrives as a -10
  // file error with the platform's cause attached.
  BRDBrindleUtil::brd_setDefaultDirectory(roots_.temp().Child("plainfile"));
  platform::ErrorPtr error;
  EXPECT_EQ(BRDURL::sharedDirectoryWithError(&error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -10);
  EXPECT_NE(
      error->UserInfoObject<platform::Error>(platform::kUnderlyingErrorKey),
      nullptr);
}

TEST_F(BRDURLTest, AnUncreatableCachesFolderIsLoggedAndAFileError) {
  // A home that is a file: its caches folder cannot be made.
  Write(roots_.temp().Child("filehome"), "");
  // With the home directory being a file, URLForDirectory cannot create the caches folder.
  platform::ScopedHomeDirectory home(roots_.temp().Child("filehome"));
  platform::ErrorPtr error;
  EXPECT_EQ(BRDURL::localDirectoryWithError(&error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -10);
  error = nullptr;
  // writeDataToLocalDirectory reaches localDirectoryWithError through localSubDirectory. The
  // failure repeats and logs a second time, which gives the two matching lines below.
  EXPECT_FALSE(
      BRDURL::writeDataToLocalDirectory("x", "committed", "p", &error));
  EXPECT_EQ(error->code(), -10);
  EXPECT_THAT(shared_log_->texts(),
              ElementsAre(testing::HasSubstr("Could not create Brindle cache "
                                             "directory"),
                          testing::HasSubstr("Could not create Brindle cache "
                                             "directory")));
}

}  // namespace
