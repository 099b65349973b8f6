#include "absl/log/internal/vlog_config.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

struct VModuleInfo {
  std::string module_pattern;
  bool module_is_path;  // The pattern has a '/' and is matched against the
                        // whole path.
  int vlog_level;
};

// A std::mutex, not absl::Mutex, so that ThreadSanitizer sees it (the Debian
// abseil is not built with TSan annotations), with clang's capability
// attribute (the project's own lock sits in a layer above this module). It
// guards the three variables below and every site's next_; the functions named
// ...Locked need it held.
class ABSL_LOCKABLE ConfigMutex final {
 public:
  constexpr ConfigMutex() = default;
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mu_.lock(); }
  void Unlock() ABSL_UNLOCK_FUNCTION() { mu_.unlock(); }

 private:
  std::mutex mu_;
};
ABSL_CONST_INIT ConfigMutex config_mutex;

class ABSL_SCOPED_LOCKABLE ConfigLock final {
 public:
  ConfigLock() ABSL_EXCLUSIVE_LOCK_FUNCTION(config_mutex) {
    config_mutex.Lock();
  }
  ~ConfigLock() ABSL_UNLOCK_FUNCTION() { config_mutex.Unlock(); }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
};

ABSL_CONST_INIT int global_v ABSL_GUARDED_BY(config_mutex) = 0;
// Allocated on first use and never freed, so VLOG keeps working while the
// process exits. Earlier entries win.
ABSL_CONST_INIT std::vector<VModuleInfo>* vmodule_infos
    ABSL_GUARDED_BY(config_mutex) = nullptr;
// Every site that has run once, newest first.
ABSL_CONST_INIT VLogSite* site_list_head ABSL_GUARDED_BY(config_mutex) =
    nullptr;

std::vector<VModuleInfo>& VModuleInfosLocked()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(config_mutex) {
  if (vmodule_infos == nullptr) vmodule_infos = new std::vector<VModuleInfo>;
  return *vmodule_infos;
}

// Glob match of `pattern` ('*' any run, '?' any one character) against the
// whole of `text`.
bool GlobMatch(absl::string_view pattern, absl::string_view text) {
  size_t p = 0, t = 0;
  size_t star = absl::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != absl::string_view::npos) {
      // Let the last '*' swallow one more character and retry from there.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

int VLogLevelLocked(absl::string_view file)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(config_mutex) {
  if (vmodule_infos == nullptr || vmodule_infos->empty()) return global_v;
  // "a/b/engine-inl.h" -> path stem "a/b/engine", base stem "engine".
  absl::string_view basename = file;
  if (const size_t slash = basename.rfind('/');
      slash != absl::string_view::npos)
    basename.remove_prefix(slash + 1);
  absl::string_view stem = file;
  absl::string_view stem_basename = basename;
  if (const size_t dot = stem_basename.find('.');
      dot != absl::string_view::npos) {
    stem.remove_suffix(stem_basename.size() - dot);
    stem_basename.remove_suffix(stem_basename.size() - dot);
  }
  if (absl::ConsumeSuffix(&stem_basename, "-inl"))
    stem.remove_suffix(sizeof("-inl") - 1);
  for (const VModuleInfo& info : *vmodule_infos) {
    if (GlobMatch(info.module_pattern,
                  info.module_is_path ? stem : stem_basename))
      return info.vlog_level;
  }
  return global_v;
}

}  // namespace

// Walks and updates the sites; a friend of VLogSite.
class VLogSiteRegistry final {
 public:
  static void UpdateAllLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(config_mutex) {
    for (VLogSite* site = site_list_head; site != nullptr; site = site->next_) {
      site->v_.store(VLogLevelLocked(site->file_), std::memory_order_relaxed);
    }
  }
};

bool VLogSite::SlowIsEnabled(int stale_v, int level) {
  // `level` <= `stale_v` here, so a cached level means enabled.
  if (ABSL_PREDICT_TRUE(stale_v != kUninitialized)) return true;
  ConfigLock lock;
  int v = v_.load(std::memory_order_relaxed);
  if (v == kUninitialized) {
    v = VLogLevelLocked(file_);
    next_ = site_list_head;
    site_list_head = this;
    v_.store(v, std::memory_order_relaxed);
  }
  return level <= v;
}

int VLogLevel(absl::string_view file) {
  ConfigLock lock;
  return VLogLevelLocked(file);
}

int UpdateGlobalVLogLevel(int v) {
  ConfigLock lock;
  const int previous = global_v;
  global_v = v;
  VLogSiteRegistry::UpdateAllLocked();
  return previous;
}

void UpdateVModule(absl::string_view vmodule) {
  std::vector<VModuleInfo> parsed;
  for (absl::string_view item :
       absl::StrSplit(vmodule, ',', absl::SkipEmpty())) {
    const size_t eq = item.rfind('=');
    if (eq == absl::string_view::npos) continue;
    const absl::string_view pattern = item.substr(0, eq);
    int level;
    if (!absl::SimpleAtoi(item.substr(eq + 1), &level)) continue;
    bool duplicate = false;
    for (const VModuleInfo& info : parsed)
      duplicate |= info.module_pattern == pattern;
    if (duplicate)
      continue;  // The first entry for a pattern wins, as it would in matching.
    parsed.push_back({std::string(pattern),
                      pattern.find('/') != absl::string_view::npos, level});
  }
  ConfigLock lock;
  VModuleInfosLocked() = std::move(parsed);
  VLogSiteRegistry::UpdateAllLocked();
}

int PrependVModule(absl::string_view module_pattern, int log_level) {
  ConfigLock lock;
  std::vector<VModuleInfo>& infos = VModuleInfosLocked();
  int previous = global_v;
  for (auto it = infos.begin(); it != infos.end(); ++it) {
    if (it->module_pattern == module_pattern) {
      previous = it->vlog_level;
      infos.erase(it);
      break;
    }
  }
  infos.insert(
      infos.begin(),
      {std::string(module_pattern),
       module_pattern.find('/') != absl::string_view::npos, log_level});
  VLogSiteRegistry::UpdateAllLocked();
  return previous;
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
