// The breakable lock: taking a free lock, the staleness boundaries, a corrupt
// file, losing the lock to another holder, two processes racing, the guard
// that only this user can hold, and what killed takers leave behind.

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/clientlog/structured_log_recorder.h"

namespace {

using experiments::brindle::ios::BreakableLockData;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// The names in a folder.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A child process that runs `body`, reports its result to the parent and then
// stays, keeping whatever it opened or locked, until Release (or the object
// goes) kills it.
class HoldingChild {
 public:
  // What report() gives when the child said nothing.
  static constexpr int kNoReport = -1;

  explicit HoldingChild(absl::FunctionRef<int()> body) {
    int report[2];
    if (pipe(report) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      const int value = body();
      (void)!write(report[1], &value, sizeof(value));
      while (true) pause();
    }
    close(report[1]);
    if (pid_ < 0) {
      ADD_FAILURE() << "fork";
    } else if (read(report[0], &report_, sizeof(report_)) != sizeof(report_)) {
      report_ = kNoReport;
    }
    close(report[0]);
  }
  ~HoldingChild() { Release(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  int report() const { return report_; }
  // Ends the child and waits until it has gone: what it held is free then.
  void Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int report_ = kNoReport;
};

// Another process of this user holding the guard file's lock: report() is 0
// when it holds it, else the errno of its failure.
int HoldGuard(const std::string& guard_file) {
  const int fd = open(guard_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

// An uptime clock that moves `step` milliseconds on every reading, as real
// time moves while a caller waits, and that can run a hook at its next
// reading.
class SteppingClock final : public TLYClockProtocol {
 public:
  explicit SteppingClock(int64_t uptime) : uptime_(uptime) {}

  absl::Time now() const override { return absl::UnixEpoch(); }
  int64_t timezoneOffsetSeconds() const override { return 0; }
  int64_t currentTimeMilliseconds() const override { return 0; }
  int64_t uptimeMilliseconds() const override {
    std::function<void()> hook;
    int64_t reading;
    {
      absl::MutexLock lock(&mu_);
      reading = uptime_;
      uptime_ += step_;
      hook = std::exchange(on_next_reading_, nullptr);
    }
    if (hook) hook();
    return reading;
  }

  void SetStep(int64_t step) {
    absl::MutexLock lock(&mu_);
    step_ = step;
  }
  void OnNextReading(std::function<void()> hook) {
    absl::MutexLock lock(&mu_);
    on_next_reading_ = std::move(hook);
  }

 private:
  mutable absl::Mutex mu_;
  mutable int64_t uptime_ ABSL_GUARDED_BY(mu_);
  int64_t step_ ABSL_GUARDED_BY(mu_) = 0;
  mutable std::function<void()> on_next_reading_ ABSL_GUARDED_BY(mu_);
};

class BRDBreakableLockTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::ErrorPtr error;
    std::optional<std::string> file = BRDURL::syncerLockFile(&error);
    ASSERT_TRUE(file.has_value());
    file_ = *file;
    guard_file_ = roots_.Shared("global/.lock.pb.guard");
    clock_->SetUptimeMilliseconds(kNow);
  }

  void WriteStamp(int64_t stamp) {
    BreakableLockData record;
    record.set_lock_uptime_milliseconds(stamp);
    WriteBytes(record.SerializeAsString());
  }
  void WriteBytes(const std::string& bytes) {
    ASSERT_EQ(platform::WriteDataToFileAtomically(file_, bytes, 0644), nullptr);
  }
  std::optional<int64_t> Stamp() const {
    std::string bytes;
    if (platform::ReadDataFromFile(file_, &bytes) != nullptr)
      return std::nullopt;
    BreakableLockData record;
    if (!record.ParseFromString(bytes)) return std::nullopt;
    return record.lock_uptime_milliseconds();
  }
  std::unique_ptr<BRDBreakableLock> NewLock() {
    return std::make_unique<BRDBreakableLock>(file_, clock_);
  }

  static constexpr int64_t kNow = 5000000;
  vt_testing::ScopedBrindleRoots roots_;
  vt_testing::StructuredLogRecorder logs_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::string file_;
  // Where every process that shares the lock finds its guard.
  std::string guard_file_;
};

TEST_F(BRDBreakableLockTest, AFreeLockIsTakenAndGivenBack) {
  auto lock = NewLock();
  platform::ErrorPtr error;
  ASSERT_TRUE(lock->lockWithError(&error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(Stamp(), kNow);
  EXPECT_TRUE(lock->haveLock());
  EXPECT_EQ(lock->lockData()->lock_uptime_milliseconds(), kNow);
  // The temporary folder beside the lock file is gone; the guard's hidden
  // file stays out of listings.
  EXPECT_THAT(BRDURL::protoFilesAtURL(roots_.Shared("global/"), nullptr),
              ElementsAre(file_));
  EXPECT_THAT(Entries(roots_.Shared("global")),
              UnorderedElementsAre("lock.pb", ".lock.pb.guard"));

  EXPECT_TRUE(lock->unlock());
  EXPECT_FALSE(platform::FileManager::defaultManager().fileExistsAtPath(file_));
  EXPECT_FALSE(lock->haveLock());
  // A free object may take it again.
  EXPECT_TRUE(lock->lockWithError(&error));
  EXPECT_THAT(logs_.texts(), IsEmpty());
}

TEST_F(BRDBreakableLockTest, StampBoundaries) {
  struct Case {
    const char* what;
    int64_t stamp;
    bool taken;
  };
  const Case cases[] = {
      {"now", kNow, false},
      {"exactly ten minutes old", kNow - 600000, false},
      {"a millisecond older", kNow - 600001, true},
      {"ahead of now (before a restart)", kNow + 1, true},
      {"far ahead", INT64_MAX, true},
      {"far behind", INT64_MIN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStamp(c.stamp);
    auto lock = NewLock();
    platform::ErrorPtr error;
    EXPECT_EQ(lock->lockWithError(&error), c.taken);
    if (c.taken) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(Stamp(), kNow);
      EXPECT_TRUE(lock->haveLock());
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain(), "com.vantor.brindle");
      EXPECT_EQ(error->code(), -11);
      EXPECT_EQ(Stamp(), c.stamp);
      EXPECT_FALSE(lock->haveLock());
    }
  }
}

TEST_F(BRDBreakableLockTest, LockingTwiceIsReportedAndFails) {
  vt_testing::RecordingAssertionHandler asserts;
  auto lock = NewLock();
  platform::ErrorPtr error;
  ASSERT_TRUE(lock->lockWithError(&error));
  EXPECT_FALSE(lock->lockWithError(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -1);
  EXPECT_THAT(asserts.descriptions(), ElementsAre("Already locked!"));
  EXPECT_TRUE(lock->haveLock());  // still held
}

TEST_F(BRDBreakableLockTest, ACorruptLockFileIsLoggedDeletedAndTaken) {
  WriteBytes("\xff\xff\xff");
  auto lock = NewLock();
  platform::ErrorPtr error;
  EXPECT_TRUE(lock->lockWithError(&error));
  EXPECT_EQ(Stamp(), kNow);
  ASSERT_EQ(logs_.texts().size(), 1u);
  EXPECT_THAT(logs_.texts()[0],
              testing::StartsWith("Lock file corrupt. Error = Error "
                                  "Domain=protobuf.parse"));

  // Corrupt while held: the holder has lost it, and the file is gone.
  WriteBytes("\xff\xff\xff");
  EXPECT_FALSE(lock->haveLock());
  EXPECT_FALSE(platform::FileManager::defaultManager().fileExistsAtPath(file_));
}

TEST_F(BRDBreakableLockTest, ABrokenHolderLearnsItAndLeavesTheNewFileAlone) {
  auto first = NewLock();
  platform::ErrorPtr error;
  ASSERT_TRUE(first->lockWithError(&error));
  clock_->Advance(absl::Milliseconds(600001));
  auto second = NewLock();
  ASSERT_TRUE(second->lockWithError(&error));
  const int64_t new_stamp = kNow + 600001;
  EXPECT_EQ(Stamp(), new_stamp);

  EXPECT_FALSE(first->haveLock());
  EXPECT_EQ(first->lockData(), std::nullopt);
  first->unlock();
  EXPECT_EQ(Stamp(), new_stamp);
  EXPECT_TRUE(second->haveLock());
  second->unlock();
  EXPECT_EQ(Stamp(), std::nullopt);
}

// How a child of a race ended: it holds the lock, found it held (-11), or
// anything else.
enum RaceOutcome { kHolds = 0, kFoundItHeld = 1, kOther = 2 };

TEST_F(BRDBreakableLockTest,
       OfTwoProcessesTakingTheLockAtOnceExactlyOneHoldsIt) {
  // Both read the same uptime, as two processes do in the same millisecond,
  // and set out at once, through a barrier, to take a free lock or to break
  // the same stale stamp. Only once both are through is each asked whether
  // it believes it holds the lock.
  struct Case {
    const char* what;
    std::optional<int64_t> stamp;  // none: no lock file
  };
  const Case cases[] = {{"free", std::nullopt}, {"stale", kNow - 600001}};
  for (const Case& c : cases) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(testing::Message() << c.what << " " << round);
      if (c.stamp.has_value()) WriteStamp(*c.stamp);
      int go[2], done[2], ask[2];
      ASSERT_EQ(pipe(go), 0);
      ASSERT_EQ(pipe(done), 0);
      ASSERT_EQ(pipe(ask), 0);
      pid_t children[2];
      for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          close(go[1]);
          close(done[0]);
          close(ask[1]);
          char byte = 0;
          (void)!read(go[0], &byte, 1);
          BRDBreakableLock lock(file_, clock_);
          platform::ErrorPtr error;
          const bool taken = lock.lockWithError(&error);
          (void)!write(done[1], &byte, 1);
          (void)!read(ask[0], &byte, 1);
          if (taken) _exit(lock.haveLock() ? kHolds : kOther);
          _exit(error != nullptr && error->code() == -11 ? kFoundItHeld
                                                         : kOther);
        }
      }
      close(go[0]);
      close(done[1]);
      close(ask[0]);
      close(go[1]);  // the barrier: both start now
      for (int through = 0; through < 2;) {
        char bytes[2];
        const ssize_t got = read(done[0], bytes, sizeof(bytes));
        ASSERT_GT(got, 0);
        through += static_cast<int>(got);
      }
      close(ask[1]);
      close(done[0]);
      std::map<int, int> outcomes;
      for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ++outcomes[WEXITSTATUS(status)];
      }
      EXPECT_EQ(outcomes, (std::map<int, int>{{kHolds, 1}, {kFoundItHeld, 1}}));
      EXPECT_EQ(Stamp(), kNow);
      ASSERT_EQ(platform::FileManager::defaultManager().removeItemAtPath(file_),
                nullptr);
    }
  }
}

TEST_F(BRDBreakableLockTest, AnotherUserCanNeitherTakeNorHoldTheGuard) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as another user";
  }
  constexpr uid_t kNobody = 65534;
  // Codes of the child's report besides an errno.
  constexpr int kHeldTheGuard = 0;
  constexpr int kCannotSwitchUser = -2;
  constexpr int kFolderOutOfReach = -3;
  // Reachable by anyone, as a shared folder is.
  ASSERT_EQ(chmod(roots_.temp().path().c_str(), 0755), 0);
  auto lock = NewLock();
  platform::ErrorPtr error;
  // The guard file exists once the lock has been taken and given back.
  ASSERT_TRUE(lock->lockWithError(&error));
  lock->unlock();

  // As the other user: lock the lock file's folder and try the guard file;
  // the child keeps whatever it got until released.
  const std::string folder = roots_.Shared("global");
  HoldingChild other([&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      return kCannotSwitchUser;
    }
    const int folder_fd =
        open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0 || flock(folder_fd, LOCK_EX | LOCK_NB) != 0) {
      return kFolderOutOfReach;
    }
    const int guard_fd =
        open(guard_file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (guard_fd < 0) return errno;
    return flock(guard_fd, LOCK_EX | LOCK_NB) == 0 ? kHeldTheGuard : errno;
  });
  ASSERT_NE(other.report(), kCannotSwitchUser);
  if (other.report() == kFolderOutOfReach) {
    GTEST_SKIP() << "the temporary folder is out of uid 65534's reach";
  }
  EXPECT_EQ(other.report(), EACCES);

  // Meanwhile the owner takes, checks and gives back the lock at once.
  ASSERT_TRUE(lock->lockWithError(&error));
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(lock->haveLock());
  EXPECT_TRUE(lock->unlock());
  EXPECT_EQ(Stamp(), std::nullopt);
  EXPECT_THAT(logs_.texts(), IsEmpty());
}

TEST_F(BRDBreakableLockTest,
       AGuardKeptPastTheTimeOutFailsChecksRatherThanHang) {
  auto clock = std::make_shared<SteppingClock>(kNow);
  BRDBreakableLock lock(file_, clock);
  platform::ErrorPtr error;
  ASSERT_TRUE(lock.lockWithError(&error));
  // Three readings past the first pass the time-out.
  const int64_t step = BRDBreakableLockTimeoutMilliseconds / 3 + 1;

  auto holder =
      std::make_unique<HoldingChild>([&] { return HoldGuard(guard_file_); });
  ASSERT_EQ(holder->report(), 0);
  clock->SetStep(step);
  EXPECT_FALSE(lock.haveLock());
  EXPECT_THAT(logs_.texts(),
              ElementsAre("Gave up waiting for the lock file's guard"));
  // Not known to be lost: the stamp is kept, and the file is as it was.
  EXPECT_TRUE(lock.lockData().has_value());
  EXPECT_EQ(Stamp(), kNow);

  // A guard let go within the time-out is waited for: here its holder goes
  // once the check has begun to wait.
  clock->SetStep(0);
  clock->OnNextReading([&holder] { holder.reset(); });
  EXPECT_TRUE(lock.haveLock());
  EXPECT_EQ(holder, nullptr);

  holder =
      std::make_unique<HoldingChild>([&] { return HoldGuard(guard_file_); });
  ASSERT_EQ(holder->report(), 0);
  clock->SetStep(step);
  logs_.Clear();
  EXPECT_FALSE(lock.unlock());
  EXPECT_THAT(logs_.texts(),
              ElementsAre("Gave up waiting for the lock file's guard"));
  // The file, which might not have been its own, is left to go stale.
  EXPECT_EQ(lock.lockData(), std::nullopt);
  EXPECT_EQ(Stamp(), kNow);
}

TEST_F(BRDBreakableLockTest, TheNextTakeRemovesWhatKilledTakersLeft) {
  // What a taker killed inside lockWithError leaves: its temporary folder
  // with the record in it, and, when killed after its move, the lock file.
  struct Case {
    const char* what;
    std::optional<int64_t> lock_file_stamp;  // none: no lock file
    bool taker_at_work;  // a live taker holds the guard meanwhile
    bool taken;
    bool folder_left;
  };
  const Case cases[] = {
      {"killed before its move", std::nullopt, false, true, false},
      {"killed after its move", kNow, false, false, false},
      {"still at work", std::nullopt, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = roots_.Shared("global/.brd-lock-q1W2e3");
    ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                  folder + "/brindle", true),
              nullptr);
    BreakableLockData record;
    record.set_lock_uptime_milliseconds(kNow - 1);
    ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
        folder + "/brindle/0D5B8F6A-2C47-4E1B-9A3D-7F0E6C5B4A39",
        record.SerializeAsString(), 0644));
    if (c.lock_file_stamp.has_value()) WriteStamp(*c.lock_file_stamp);
    // A neighbour that another party put there.
    ASSERT_EQ(platform::WriteDataToFileAtomically(
                  roots_.Shared("global/data.pb"), "data", 0644),
              nullptr);
    std::unique_ptr<HoldingChild> taker;
    if (c.taker_at_work) {
      taker = std::make_unique<HoldingChild>(
          [&] { return HoldGuard(guard_file_); });
      ASSERT_EQ(taker->report(), 0);
    }

    auto lock = NewLock();
    platform::ErrorPtr error;
    EXPECT_EQ(lock->lockWithError(&error), c.taken);
    if (!c.taken) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code(), -11);
    }
    EXPECT_EQ(std::filesystem::exists(folder), c.folder_left);
    EXPECT_TRUE(std::filesystem::exists(roots_.Shared("global/data.pb")));

    taker.reset();
    lock->unlock();
    std::filesystem::remove_all(folder);
    std::filesystem::remove(file_);
  }
}

TEST_F(BRDBreakableLockTest, AGuardFileThatOthersCouldOpenIsRefused) {
  // Each is put where the guard file goes; none is used or changed, and the
  // take fails with a file error instead.
  const std::string elsewhere = roots_.temp().Child("elsewhere");
  struct Case {
    const char* what;
    bool needs_root;
    std::function<int()> plant;  // 0 on success
  };
  const Case cases[] = {
      {"a link", false,
       [&] { return symlink(elsewhere.c_str(), guard_file_.c_str()); }},
      {"a folder", false, [&] { return mkdir(guard_file_.c_str(), 0700); }},
      {"a FIFO", false, [&] { return mkfifo(guard_file_.c_str(), 0600); }},
      {"a file others may read", false,
       [&] {
         const int fd = open(guard_file_.c_str(), O_CREAT | O_WRONLY, 0600);
         if (fd < 0) return -1;
         close(fd);
         return chmod(guard_file_.c_str(), 0644);
       }},
      {"a file of another user", true,
       [&] {
         const int fd = open(guard_file_.c_str(), O_CREAT | O_WRONLY, 0600);
         if (fd < 0) return -1;
         close(fd);
         return chown(guard_file_.c_str(), 65534, 65534);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    ASSERT_EQ(c.plant(), 0);
    struct stat before;
    ASSERT_EQ(lstat(guard_file_.c_str(), &before), 0);

    auto lock = NewLock();
    platform::ErrorPtr error;
    EXPECT_FALSE(lock->lockWithError(&error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), -10);
    EXPECT_EQ(Stamp(), std::nullopt);
    struct stat after;
    ASSERT_EQ(lstat(guard_file_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));

    std::filesystem::remove(guard_file_);
  }
}

}  // namespace
