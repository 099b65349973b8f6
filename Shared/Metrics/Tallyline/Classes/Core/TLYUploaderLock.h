#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYUPLOADERLOCK_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYUPLOADERLOCK_H_

#include <memory>
#include <string>

#include "platform/foundation/error.h"

// The lock that lets one upload pass at a time send, across processes.
class TLYUploaderLock {
 public:
  virtual ~TLYUploaderLock() = default;
  // YES when the lock is now held; NO at once (never waiting) with the error
  // when someone else holds it.
  virtual bool lock(platform::ErrorPtr* error) = 0;
  virtual void unlock() = 0;
};

class TLYUploaderLockProvider {
 public:
  virtual ~TLYUploaderLockProvider() = default;
  virtual std::unique_ptr<TLYUploaderLock> makeUploaderLockForFile(
      const std::string& file) = 0;
};

// An exclusive advisory lock (flock) on a lock file, made readable and
// writable by its owner only when missing. It excludes every other open
// description of the file, in this process or another; closing the
// descriptor, also by the process's end, releases it. The file is never
// deleted. Not thread-safe: one owner uses it.
class TLYFileLock final : public TLYUploaderLock {
 public:
  explicit TLYFileLock(std::string file) : file_(std::move(file)) {}
  ~TLYFileLock() override;
  TLYFileLock(const TLYFileLock&) = delete;
  TLYFileLock& operator=(const TLYFileLock&) = delete;

  // Fails with domain "com.vantor.tallyline", code -2. Locking a held lock is
  // a caller's error ("Tallyline uploader lock already locked.") and YES.
  bool lock(platform::ErrorPtr* error) override;
  void unlock() override;

  const std::string& file() const { return file_; }
  // -1 while not held.
  int fd() const { return fd_; }

 private:
  const std::string file_;
  int fd_ = -1;
};

// Always YES; for hosts that run one uploader only.
class TLYNoOpLock final : public TLYUploaderLock {
 public:
  bool lock(platform::ErrorPtr* error) override { return true; }
  void unlock() override {}
};

class TLYFileLockProvider final : public TLYUploaderLockProvider {
 public:
  std::unique_ptr<TLYUploaderLock> makeUploaderLockForFile(
      const std::string& file) override {
    return std::make_unique<TLYFileLock>(file);
  }
};

class TLYNoOpLockProvider final : public TLYUploaderLockProvider {
 public:
  std::unique_ptr<TLYUploaderLock> makeUploaderLockForFile(
      const std::string& file) override {
    return std::make_unique<TLYNoOpLock>();
  }
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYUPLOADERLOCK_H_
