// Locking parts of the program image into physical memory: every mapping of
// the loaded images, or the pages that hold the build id.
//
// A locker stops at the first failed lock and returns false (earlier locks
// stay); the message goes into `error` when given, else to the ERROR log.

#ifndef BASE_MEMORY_LOCK_H_
#define BASE_MEMORY_LOCK_H_

#include <cstddef>
#include <string>

namespace base {

class MLockWrapper {
 public:
  // 0 on success, -1 with errno set on failure, as mlock(2).
  virtual int MLock(const void* address, size_t length) = 0;
  virtual ~MLockWrapper();
  virtual void UnusedKeyMethod();
};

class MLockWrapperImpl : public MLockWrapper {
 public:
  int MLock(const void* address, size_t length) override;
};

bool LockHotExecutablePages(std::string* error);
bool LockAllExecutablePages(std::string* error);
bool LockBuildID();

class MlockOnTmpfs {
 public:
  // No effect on this platform.
  static void MlockAllowOnTmpfs(bool allow);
};

namespace internal {

// Chooses hot or all executable mappings; this platform locks all of them.
enum class MappingType { kHot, kAll };

bool LockPages(MappingType type, MLockWrapper* wrapper, std::string* error);
bool LockBuildIDPages(MLockWrapper* wrapper, std::string* error);

}  // namespace internal
}  // namespace base

#endif  // BASE_MEMORY_LOCK_H_
