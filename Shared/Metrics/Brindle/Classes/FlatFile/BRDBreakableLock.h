#ifndef SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDBREAKABLELOCK_H_
#define SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDBREAKABLELOCK_H_

#include <cstdint>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/flat_file_store.pb.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "platform/foundation/error.h"

// How long a holder's stamp keeps others out, in milliseconds of uptime.
inline constexpr int64_t BRDBreakableLockTimeoutMilliseconds = 600000;

// A lock between processes, held by a lock file that records the holder's
// system uptime when it took the lock. Another process may break (take over)
// the lock once the stamp is more than 10 minutes of uptime old, or lies
// ahead of the current uptime (a stamp from before a restart), so a crashed
// holder blocks others for at most that long. A holder learns that it lost the
// lock through haveLock, which it asks before each write of results.
//
// Taking a free lock is an exclusive move of a new file onto the lock file's
// path (it fails when the file exists); breaking a stale one replaces the file
// atomically. Each of these, like every check and give-back, runs under the
// guard: an exclusive advisory lock on a hidden file beside the lock file
// (".lock.pb.guard" beside "lock.pb") that only this user can open, so that of
// two processes breaking the same stale lock at once exactly one wins; the
// other finds a fresh stamp (or the guard in use) and fails with -11 without
// waiting. A check or give-back waits for the guard for at most the lock's
// time-out of uptime, then fails and says so in the log: a holder that keeps
// the guard that long is stuck or hostile. A take also removes the temporary
// folders that takers killed mid-take left beside the lock file.
//
// One owner uses an object at a time; it has no lock of its own.
class BRDBreakableLock {
 public:
  // initWithFile:clock: holds no lock yet. The clock's uptime must count the
  // same way in every process and restart at boot.
  BRDBreakableLock(std::string file, TLYClockRef clock);

  // lockWithError: true when this object now holds the lock. Fails with -11
  // when another holder's stamp is fresh, with a file error when the files
  // cannot be made, and with -1 (after an assertion report) when this object
  // already holds the lock.
  bool lockWithError(platform::ErrorPtr* error);
  // Whether the lock file still carries this object's stamp; when not, the
  // object forgets its stamp. False too when the guard was not had in time;
  // then the object keeps its stamp, since the lock may still be its own.
  bool haveLock();
  // Gives the lock back (deletes the file) when haveLock; never deletes a file
  // another holder took over. The object ends holding no lock. False when the
  // guard was not had in time, so the file was left as it was (it goes stale
  // like a crashed holder's).
  bool unlock();

  const std::string& file() const { return file_; }
  // The record this object wrote when it took the lock, while it holds it.
  const std::optional<experiments::brindle::ios::BreakableLockData>& lockData()
      const {
    return lock_data_;
  }

 private:
  // The lock file's record; none when there is no readable file. A corrupt
  // file is logged and deleted. Called under the guard.
  std::optional<experiments::brindle::ios::BreakableLockData> ReadLockFile();
  // haveLock, for a caller that holds the guard.
  bool HaveLockUnderGuard();

  const std::string file_;
  const TLYClockRef clock_;
  std::optional<experiments::brindle::ios::BreakableLockData> lock_data_;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_FLATFILE_BRDBREAKABLELOCK_H_
