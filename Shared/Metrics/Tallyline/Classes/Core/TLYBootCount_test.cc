/*
 * Tests the boot count against a fixed boot-session identifier held by a scoped override. Each
 * case of CountsBootSessions writes a "bootcount" record (or none) in a fresh temporary directory,
 * calls TLYGetBootCountFromDirectory twice, and checks the count, the error, the file's bytes
 * afterwards and how many lines were logged. Separate tests cover failures, a missing default log
 * directory, the recognition of not-found errors and the shared cache.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYBootCount.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogContextHash.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/capturing_logger.h"
#include "platform/system/boot_session.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/clientlog/structured_log_recorder.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

constexpr char kSession[] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Serialises a BootCount record the way the file holds it. With no count, the count field stays
// unset, and the "no count" case then expects a fresh count of 1.
std::string Record(const std::string& session, std::optional<int64_t> count) {
  TLYBootCount record;
  record.set_last_boot_session_uuid(session);
  if (count.has_value()) record.set_last_boot_count(*count);
  return record.SerializeAsString();
}

TEST(TLYBootCountTest, CountsBootSessions) {
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no file
    int64_t expected;
    std::optional<std::string> file_after;
  } kCases[] = {
      {"no file", std::nullopt, 1, Record(kSession, 1)},
      {"another session with 7", Record("other", 7), 8, Record(kSession, 8)},
      {"the same session with 7", Record(kSession, 7), 7, Record(kSession, 7)},
      {"another session, no count", Record("other", std::nullopt), 1,
       Record(kSession, 1)},
      // A damaged file starts a fresh count rather than leaving every later
      // event without one.
      {"garbage", std::string("\xff\xff\xff"), 1, Record(kSession, 1)},
  };
  // The session stays kSession for every case, so a file that names kSession is the current boot
  // and one that names "other" is an earlier boot: 7 from another session becomes 8, and 7 from
  // this session stays 7.
  platform::ScopedBootSessionUUID session(kSession);
  for (const auto& c : kCases) {
    // A new recorder and a new directory for each case, so the logged lines and the file belong to
    // that case alone.
    vt_testing::StructuredLogRecorder logs;
    vt_testing::ScopedTempDir dir;
    const std::string path = dir.Child("bootcount");
    if (c.file.has_value()) {
      ASSERT_EQ(platform::WriteDataToFileAtomically(path, *c.file, 0644),
                nullptr);
    }
    // The inode is only compared when a file was written beforehand, so its value does not matter
    // when stat finds no file.
    struct stat before {};
    ::stat(path.c_str(), &before);
    platform::ErrorPtr error;
    EXPECT_EQ(TLYGetBootCountFromDirectory(dir.path(), &error), c.expected)
        << c.name;
    // An error is expected exactly when the count is -1; no case here expects -1, so every case
    // also checks that no error is set.
    EXPECT_EQ(error != nullptr, c.expected == -1) << c.name;
    std::string after;
    ASSERT_EQ(platform::ReadDataFromFile(path, &after), nullptr) << c.name;
    EXPECT_EQ(after, *c.file_after) << c.name;
    // Only the same-session case expects the bytes unchanged; there the file must also be the same
    // inode.
    if (c.file.has_value() && *c.file == *c.file_after) {
      // Left alone, not rewritten with the same bytes.
      struct stat now {};
      ::stat(path.c_str(), &now);
      EXPECT_EQ(now.st_ino, before.st_ino) << c.name;
    }
    // A second call in the same session answers the same.
    error = nullptr;
    // The first call already stored kSession with the count, so the second finds the current
    // session and returns the stored value, e.g. 8 stays 8 rather than becoming 9.
    EXPECT_EQ(TLYGetBootCountFromDirectory(dir.path(), &error), c.expected)
        << c.name;
    // Only the damaged file is worth a line.
    EXPECT_EQ(logs.texts().size(), std::string(c.name) == "garbage" ? 1u : 0u)
        << c.name;
  }
  // And counting goes on from there in the next session.
  vt_testing::ScopedTempDir dir;
  // A one-byte file that does not parse: the first call replaces it with count 1 under kSession,
  // and after the session identifier changes the next call counts on to 2.
  ASSERT_EQ(
      platform::WriteDataToFileAtomically(dir.Child("bootcount"), "\xff", 0644),
      nullptr);
  platform::ErrorPtr error;
  EXPECT_EQ(TLYGetBootCountFromDirectory(dir.path(), &error), 1);
  platform::ScopedBootSessionUUID next("ffffffff-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(TLYGetBootCountFromDirectory(dir.path(), &error), 2);
}

// The shared logger is captured so the failures print nowhere. First the boot-session lookup fails
// with EPERM, which comes back as a POSIX-domain error with that code; then the log directory's
// parent is a regular file.
TEST(TLYBootCountTest, FailuresGiveMinusOneWithTheError) {
  platform::logger::ScopedSharedLogger quiet(
      std::make_shared<platform::logger::CapturingLogger>());
  vt_testing::ScopedTempDir dir;
  {
    auto failing = platform::ScopedBootSessionUUID::Failing(EPERM);
    platform::ErrorPtr error;
    EXPECT_EQ(TLYGetBootCountFromDirectory(dir.path(), &error), -1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), platform::kPosixErrorDomain);
    EXPECT_EQ(error->code(), EPERM);
    EXPECT_EQ(TLYGetBootSessionUUID(&error), std::nullopt);
  }
  platform::ScopedBootSessionUUID session(kSession);
  // A directory that cannot be made.
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      dir.Child("file"), "x"));
  platform::ErrorPtr error;
  // dir/file is a plain file, so dir/file/logs cannot be created and the call fails with -1.
  EXPECT_EQ(TLYGetBootCountFromDirectory(dir.Child("file/logs"), &error), -1);
  EXPECT_NE(error, nullptr);
}

// With no application group containers and no default directory, TLYGetBootCount fails with
// file-domain code 4, a debug description and one log line; once a default directory is set it
// returns 1 and writes the file under the TLYTallylineLogger subfolder.
TEST(TLYBootCountTest, NoDefaultLogDirectory) {
  vt_testing::RecordingAssertionHandler assertions;
  platform::logger::ScopedSharedLogger quiet(
      std::make_shared<platform::logger::CapturingLogger>());
  vt_testing::StructuredLogRecorder logs;
  platform::ScopedApplicationGroupContainers none(
      std::make_shared<platform::ApplicationGroupContainers>());
  platform::ScopedBootSessionUUID session(kSession);
  TLYTallylineFileUtility::setDefaultDirectory(std::nullopt);
  platform::ErrorPtr error;
  EXPECT_EQ(TLYGetBootCount(&error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), platform::kFileErrorDomain);
  EXPECT_EQ(error->code(), 4);
  ASSERT_NE(error->UserInfoValue("NSDebugDescription"), nullptr);
  EXPECT_EQ(*error->UserInfoValue("NSDebugDescription")->string_value(),
            "Could not get default Tallyline log directory");
  EXPECT_THAT(logs.texts(),
              ElementsAre("Couldn't get default Tallyline log directory for "
                          "boot count."));

  vt_testing::ScopedTempDir dir;
  TLYTallylineFileUtility::setDefaultDirectory(dir.path());
  error = nullptr;
  EXPECT_EQ(TLYGetBootCount(&error), 1);
  EXPECT_TRUE(platform::FileManager::defaultManager().fileExistsAtPath(
      dir.Child("TLYTallylineLogger/bootcount")));
  // Clears the default directory so that later tests in the process do not inherit the temporary
  // one.
  TLYTallylineFileUtility::setDefaultDirectory(std::nullopt);
}

TEST(TLYBootCountTest, FileNotFoundErrors) {
  using platform::Error;
  using platform::ErrorPtr;
  // Nests `inner` under the underlying-error key of a new error, which is where the search beneath
  // an error looks.
  auto wrap = [](ErrorPtr inner, std::string domain, int64_t code) {
    return Error::Create(std::move(domain), code,
                         {{std::string(platform::kUnderlyingErrorKey),
                           std::shared_ptr<const platform::Object>(inner)}});
  };
  const std::string file(platform::kFileErrorDomain);
  const std::string posix(platform::kPosixErrorDomain);
  const struct {
    const char* name;
    ErrorPtr error;
    bool not_found;
  } kCases[] = {
      {"file 4", Error::Create(file, 4), true},
      {"file 260", Error::Create(file, 260), true},
      {"file 257", Error::Create(file, 257), false},
      {"posix 2", Error::Create(posix, ENOENT), true},
      {"posix 13", Error::Create(posix, EACCES), false},
      {"posix 2 under another", wrap(Error::Create(posix, 2), "other", 1),
       true},
      {"two deep", wrap(wrap(Error::Create(file, 260), "a", 1), "b", 2), true},
      {"other domain 4", Error::Create("other", 4), false},
      {"none", nullptr, false},
  };
  // File-domain codes 4 and 260 and POSIX ENOENT count, also one or two levels down; the same code
  // 4 in another domain, other codes and a null error do not.
  for (const auto& c : kCases) {
    EXPECT_EQ(TLYIsFileNotFoundError(c.error), c.not_found) << c.name;
  }
}

// The cache is one instance for the whole process and starts at 0, so the test sets it back to 0
// for any test that runs after it.
TEST(TLYBootCountTest, CacheHoldsWhatItIsGiven) {
  TLYBootCountCache& cache = TLYBootCountCache::sharedInstance();
  EXPECT_EQ(&cache, &TLYBootCountCache::sharedInstance());
  EXPECT_EQ(cache.bootCount(), 0);
  cache.setBootCount(12);
  EXPECT_EQ(TLYBootCountCache::sharedInstance().bootCount(), 12);
  cache.setBootCount(0);
}

}  // namespace
