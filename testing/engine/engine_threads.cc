#include "testing/engine/engine_threads.h"

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/time/clock.h"

namespace privacy::tundra::fakes {
namespace {

// The kernel's PF_EXITING task flag: the thread has begun to exit and runs no
// more code of its own. A join returns only after this point.
constexpr uint64_t kExitingFlag = 0x4;

// Whether the thread `tid` of this process is a looper that has not begun to
// exit, from its line in /proc: "tid (name) state ppid pgrp session tty tpgid
// flags ...". The name may itself hold ") ", so the fields start after the
// last ")".
bool IsRunningLooper(absl::string_view tid) {
  std::ifstream file(absl::StrCat("/proc/self/task/", tid, "/stat"));
  std::string stat;
  if (!std::getline(file, stat)) return false;  // Gone meanwhile.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return false;
  const absl::string_view name(stat.data() + open + 1, close - open - 1);
  if (!absl::StartsWith(name, "Looper")) return false;
  const std::vector<absl::string_view> fields = absl::StrSplit(
      absl::string_view(stat).substr(close + 1), ' ', absl::SkipEmpty());
  uint64_t flags = 0;
  if (fields.size() <= 6 || !absl::SimpleAtoi(fields[6], &flags)) return true;
  return (flags & kExitingFlag) == 0;
}

}  // namespace

int EngineThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (IsRunningLooper(entry->d_name)) ++count;
  }
  closedir(dir);
  return count;
}

int WaitForEngineThreadCount(int expected, absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  int count = EngineThreadCount();
  // The kernel offers no wake-up for a thread's end: poll, leaving the
  // processor to the ending threads between reads.
  while (count != expected && absl::Now() < deadline) {
    absl::SleepFor(absl::Milliseconds(1));
    count = EngineThreadCount();
  }
  return count;
}

}  // namespace privacy::tundra::fakes
