/*
 * Tests the log-directory helpers from path naming, tier-name parsing, the per-source size scan,
 * state-file reading, directory creation and the default directory, and then the log file's
 * metadata and the uploader file lock, both within one process and across a fork. Each test gets
 * its own temporary directory, a recording assertion handler, and a capturing logger installed as
 * the shared logger, so tests can check the exact assertion and log texts their calls produce.
 * Files are laid out with the Write helper, which makes parent folders first.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogFile.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYUploaderLock.h"
#include "absl/strings/escaping.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/application_group_containers.h"
#include "platform/foundation/backup_exclusion.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/capturing_logger.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The notes' sample context: its bytes and their MD5 (checked with md5sum).
TLYLogContext SampleContext() {
  // Tier 0, source 42 and client info filled in, so the serialized bytes and the hash checked
  // below are stable.
  TLYLogContext context;
  context.set_obfuscated_ambrel_id("");
  context.set_log_source(static_cast<log_sources::LogSource>(42));
  auto* info = context.mutable_client_info();
  info->set_client_type(log_collection::ClientInfo::IOS_V2);
  info->mutable_desktop_client_info()->set_os("mac");
  info->mutable_desktop_client_info()->set_os_major_version("14.2");
  info->mutable_desktop_client_info()->set_os_full_version("14.2.1");
  context.set_qos_tier(0);
  context.set_is_anonymous(false);
  return context;
}

class TLYTallylineFileUtilityTest : public ::testing::Test {
 protected:
  // Makes the parent folders first, so a single call can lay out nested tier and context folders.
  void Write(const std::string& path, const std::string& contents) {
    const size_t slash = path.rfind('/');
    ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                  path.substr(0, slash), true),
              nullptr);
    ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
        path, contents));
  }

  vt_testing::ScopedTempDir dir_;
  // Records assertion failures so that tests can count them and read their descriptions.
  vt_testing::RecordingAssertionHandler assertions_;
  std::shared_ptr<platform::logger::CapturingLogger> log_ =
      std::make_shared<platform::logger::CapturingLogger>();
  // Installs log_ as the shared logger for the fixture's lifetime, which is how the logged error
  // texts can be checked.
  platform::logger::ScopedSharedLogger scoped_log_{log_};
};

TEST_F(TLYTallylineFileUtilityTest, ContextFolderIsTierSourceBundleAndHash) {
  const TLYLogContext context = SampleContext();
  EXPECT_EQ(
      absl::BytesToHexString(context.SerializeAsString()),
      "0a00102a2217080a1a131a036d6163220431342e322a0631342e322e3128003000");
  EXPECT_EQ(hashForFilePath(context), "11119f7db4175ff4294a9be7d056423f");
  EXPECT_EQ(TLYTallylineFileUtility::computeUrlForLogContextDir(
                "/logs", context, "com.vantor.B"),
            "/logs/0/42-com.vantor.B-11119f7db4175ff4294a9be7d056423f");
  // A negative source and an empty bundle id are not escaped. The name becomes "-1--<hash>", which
  // the size scan's three-part split rejects.
  TLYLogContext other = context;
  other.set_qos_tier(2);
  other.set_log_source(static_cast<log_sources::LogSource>(-1));
  EXPECT_EQ(
      TLYTallylineFileUtility::computeUrlForLogContextDir("/logs", other, ""),
      "/logs/2/-1--" + hashForFilePath(other));
  EXPECT_EQ(TLYTallylineFileUtility::uploaderStateFileInLogDirectory("/logs"),
            "/logs/state");
  EXPECT_EQ(TLYTallylineFileUtility::uploaderLockFileInLogDirectory("/logs"),
            "/logs/uploader.lock");
  EXPECT_EQ(TLYTallylineFileUtility::contextFileName(), "context");
}

// The cases follow IntValue: " 7", "+2" and "-1" read as non-zero; "12abc" reads 12; "99999999999"
// clamps to a non-zero value; "00" and "-0" read 0 but are not "0"; and "/x/3/" loses its trailing
// slash.
TEST_F(TLYTallylineFileUtilityTest, QosTierDirectoryNames) {
  const struct {
    const char* path;
    bool tier;
  } kCases[] = {
      {"/x/0", true},
      {"/x/3", true},
      {"/x/-1", true},
      {"/x/ 7", true},
      {"/x/+2", true},
      {"/x/12abc", true},
      {"/x/99999999999", true},
      {"/x/context", false},
      {"/x/state", false},
      {"/x/00", false},
      {"/x/-0", false},
      {"/x/", false},
      {"/x/uploader.lock", false},
      {"/x/bootcount", false},
      {"/x/3/", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TLYTallylineFileUtility::isQosTierDirectory(c.path), c.tier)
        << c.path;
  }
}

// Expected totals: source 42 gets 100 bytes from f1 and 7 from f3, giving 107, with context,
// f2.tmp and the inner bootcount left out. Source 7 gets 3. The folders for sources -1 and 0, the
// four-part name, "odd" and anything under "notatier" add nothing.
TEST_F(TLYTallylineFileUtilityTest, StorageTotalsPerLogSource) {
  const std::string root = dir_.path();
  Write(root + "/state", "s");
  Write(root + "/uploader.lock", "");
  Write(root + "/bootcount", "b");
  Write(root + "/0/42-B-h1/context", "ccc");
  Write(root + "/0/42-B-h1/f1", std::string(100, 'x'));
  Write(root + "/0/42-B-h1/f2.tmp", std::string(50, 'x'));
  Write(root + "/0/42-B-h1/bootcount", "zz");
  Write(root + "/2/42-B-h2/f3", std::string(7, 'x'));
  Write(root + "/1/7-B-h3/f4", std::string(3, 'x'));
  Write(root + "/1/-1-B-h4/f5", std::string(5, 'x'));     // source -1: 4 parts
  Write(root + "/1/0-B-h5/f6", std::string(5, 'x'));      // source 0
  Write(root + "/1/9-com-B-h6/f7", std::string(5, 'x'));  // "-" in the bundle
  Write(root + "/1/odd/f8", std::string(5, 'x'));
  Write(root + "/notatier/5-B-h7/f9", std::string(5, 'x'));

  EXPECT_EQ(
      TLYTallylineFileUtility::fastFindPerLogSourceStorageSizeUnderRootDir(
          root),
      (std::map<int64_t, int64_t>{{42, 107}, {7, 3}}));
  std::vector<std::string> dirs =
      TLYTallylineFileUtility::findLogContextDirsUnderRootDir(root);
  // One context folder under tier 0, one under tier 2 and five under tier 1 make 7. The entries
  // under "notatier" and the root's files are not tier folders, so they are not counted.
  EXPECT_EQ(dirs.size(), 7u);
  EXPECT_THAT(
      TLYTallylineFileUtility::directoryContents(root + "/0/42-B-h1").value(),
      UnorderedElementsAre(root + "/0/42-B-h1/context", root + "/0/42-B-h1/f1",
                           root + "/0/42-B-h1/f2.tmp",
                           root + "/0/42-B-h1/bootcount"));
  // Every listing so far succeeded, so nothing was logged. The only line expected below comes from
  // the missing directory.
  EXPECT_THAT(log_->texts(), IsEmpty());

  EXPECT_EQ(TLYTallylineFileUtility::directoryContents(root + "/missing"),
            std::nullopt);
  EXPECT_THAT(log_->texts(),
              ElementsAre(HasSubstr("Could not read contents of directory " +
                                    root + "/missing. Error: ")));
}

TEST_F(TLYTallylineFileUtilityTest, UploaderStateFile) {
  const std::string state_file =
      TLYTallylineFileUtility::uploaderStateFileInLogDirectory(dir_.path());
  // Missing and empty: an empty state, quietly.
  EXPECT_EQ(TLYTallylineFileUtility::uploaderStateInLogDirectory(dir_.path())
                .ByteSizeLong(),
            0u);
  // A file that exists but is zero bytes long is treated like a missing one.
  Write(state_file, "");
  EXPECT_EQ(TLYTallylineFileUtility::uploaderStateInLogDirectory(dir_.path())
                .ByteSizeLong(),
            0u);
  EXPECT_THAT(log_->texts(), IsEmpty());

  TLYUploaderState state;
  state.set_last_upload_time_milliseconds(1234);
  Write(state_file, state.SerializeAsString());
  EXPECT_EQ(TLYTallylineFileUtility::uploaderStateInLogDirectory(dir_.path())
                .last_upload_time_milliseconds(),
            1234);

  // Bytes that do not parse as a state record give an empty state, and this is the only case that
  // logs.
  Write(state_file, "\xff\xff\xff");
  EXPECT_EQ(TLYTallylineFileUtility::uploaderStateInLogDirectory(dir_.path())
                .ByteSizeLong(),
            0u);
  EXPECT_THAT(log_->texts(),
              ElementsAre(HasSubstr("Could not read Tallyline state file: ")));
}

TEST_F(TLYTallylineFileUtilityTest, EnsureLogDirectory) {
  const std::string logs = dir_.Child("a/b/TLYTallylineLogger");
  platform::ErrorPtr error;
  EXPECT_TRUE(TLYTallylineFileUtility::ensureLogDirectory(logs, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(platform::FileManager::defaultManager().fileExistsAtPath(logs));
  // A second call on an existing directory still succeeds, because creating with intermediate
  // directories accepts a folder that is already there.
  EXPECT_TRUE(TLYTallylineFileUtility::ensureLogDirectory(logs));

  EXPECT_FALSE(TLYTallylineFileUtility::ensureLogDirectory("", &error));
  EXPECT_EQ(error, nullptr);

  // A regular file sitting where a parent folder should be makes the create fail, and an error is
  // reported.
  Write(dir_.Child("file"), "x");
  EXPECT_FALSE(TLYTallylineFileUtility::ensureLogDirectory(
      dir_.Child("file/logs"), &error));
  EXPECT_NE(error, nullptr);

  const platform::ErrorPtr refused = platform::Error::Create("test", 5);
  {
    // Forces the backup-exclusion call to fail, so the second failure branch runs with a directory
    // that already exists.
    platform::ScopedBackupExclusionFailure failure(refused);
    // Reset so the check below shows that this call set the error, and that it is the very error
    // the exclusion failure handed back.
    error = nullptr;
    EXPECT_FALSE(TLYTallylineFileUtility::ensureLogDirectory(logs, &error));
    EXPECT_EQ(error, refused);
  }
  // Exactly two lines: the empty path logged nothing, and each of the two failures logged once.
  EXPECT_THAT(
      log_->texts(),
      ElementsAre(HasSubstr("Failed to create Tallyline log directory: "),
                  HasSubstr("Failed to exclude Tallyline log from backup: ")));
}

// The base folder and the shared container are process-wide: each case runs
// in a process of its own under ctest, and the whole program also passes.
TEST_F(TLYTallylineFileUtilityTest, DefaultLogDirectory) {
  // An empty set of containers makes the shared-container fallback fail, so the assertion and log
  // path runs.
  platform::ScopedApplicationGroupContainers none(
      std::make_shared<platform::ApplicationGroupContainers>());
  TLYTallylineFileUtility::setDefaultDirectory(std::nullopt);
  EXPECT_EQ(TLYTallylineFileUtility::defaultLogDirectory(), std::nullopt);
  ASSERT_EQ(assertions_.failures().size(), 1u);
  EXPECT_THAT(assertions_.descriptions()[0], HasSubstr("entitlements"));
  EXPECT_THAT(log_->texts(), ElementsAre(HasSubstr(
                                 "Tallyline could not access Shared App Group: "
                                 "group.com.vantor.common")));

  TLYTallylineFileUtility::setDefaultDirectory(dir_.path());
  EXPECT_EQ(TLYTallylineFileUtility::defaultLogDirectory(),
            dir_.Child("TLYTallylineLogger"));
  // Cleared again so later cases in the same process see no base folder.
  TLYTallylineFileUtility::setDefaultDirectory(std::nullopt);
}

TEST_F(TLYTallylineFileUtilityTest, LogFileDescribesBirthTimeAndSize) {
  const int64_t before = absl::ToUnixMillis(absl::Now());
  Write(dir_.Child("f"), std::string(33, 'x'));
  const int64_t after = absl::ToUnixMillis(absl::Now());
  // The 33 bytes written above must come back as the file size, and a missing path must give no
  // file at all.
  auto file = TLYLogFile::initWithContext(SampleContext(), dir_.Child("f"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileSize(), 33);
  EXPECT_EQ(file->url(), dir_.Child("f"));
  EXPECT_EQ(file->context().log_source(), 42);
  // File systems stamp with a coarse clock: allow a tick either way.
  EXPECT_GE(file->creationTimeMilliseconds(), before - 20);
  EXPECT_LE(file->creationTimeMilliseconds(), after + 20);
  EXPECT_EQ(TLYLogFile::initWithContext(SampleContext(), dir_.Child("gone")),
            nullptr);
}

// The lock is exclusive per open, so even two lock objects in one process exclude each other. The
// error is the library's locked domain with code -2 (TLYTallylineErrorUploaderLocked) and empty
// user info.
TEST_F(TLYTallylineFileUtilityTest, FileLockExcludesEveryOtherOpen) {
  const std::string path = dir_.Child("uploader.lock");
  TLYFileLock first(path);
  TLYFileLock second(path);
  // No descriptor is held until lock() succeeds, and unlock() returns fd to -1.
  EXPECT_EQ(first.fd(), -1);
  platform::ErrorPtr error;
  ASSERT_TRUE(first.lock(&error));
  EXPECT_GE(first.fd(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The lock file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(second.lock(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "com.vantor.tallyline");
  EXPECT_EQ(error->code(), -2);
  EXPECT_TRUE(error->user_info().empty());
  EXPECT_EQ(second.fd(), -1);

  // Locking again while held: a caller's error, and YES.
  EXPECT_TRUE(first.lock(&error));
  EXPECT_THAT(assertions_.descriptions(),
              ElementsAre("Tallyline uploader lock already locked."));

  // Unlocking leaves the file in place, and the other lock object can then take it.
  first.unlock();
  EXPECT_EQ(first.fd(), -1);
  EXPECT_TRUE(second.lock(&error));
  second.unlock();
  EXPECT_TRUE(platform::FileManager::defaultManager().fileExistsAtPath(path));

  // The no-op provider's locks always succeed, even two on the same path at once.
  TLYNoOpLockProvider no_op;
  auto a = no_op.makeUploaderLockForFile(path);
  auto b = no_op.makeUploaderLockForFile(path);
  EXPECT_TRUE(a->lock(nullptr));
  EXPECT_TRUE(b->lock(nullptr));
  TLYFileLockProvider files;
  auto c = files.makeUploaderLockForFile(path);
  EXPECT_EQ(static_cast<TLYFileLock*>(c.get())->file(), path);
}

// A child process holds the lock: the parent fails at once with -2 and
// succeeds once the child has gone. The child uses only system calls.
TEST_F(TLYTallylineFileUtilityTest, FileLockExcludesAnotherProcess) {
  const std::string path = dir_.Child("uploader.lock");
  // "ready" carries the child's one-byte result (1 means it holds the lock) to the parent, and
  // "release" tells the child when to exit.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char ok = 0;
  // The parent blocks here until the child holds the lock, so the failing attempt below cannot
  // race the child's flock.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  TLYFileLock lock(path);
  platform::ErrorPtr error;
  EXPECT_FALSE(lock.lock(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -2);
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(lock.lock(&error));

  // And the other way round: the child cannot take what the parent holds.
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // All four pipe ends are closed in the parent. The children exited through _exit.
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
