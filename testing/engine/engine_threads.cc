#include "testing/engine/engine_threads.h"

#include <dirent.h>

#include <fstream>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace privacy::tundra::fakes {

int EngineThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(
        absl::StrCat("/proc/self/task/", entry->d_name, "/comm"));
    std::string name;
    if (std::getline(comm, name) && absl::StartsWith(name, "Looper")) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace privacy::tundra::fakes
