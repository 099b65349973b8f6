/*
 * Answers user and group lookups (by uid, gid, user name and group name) through the reentrant NSS
 * calls and caches the answers, including misses, for --nsscache_timeout seconds. Each lookup kind
 * is an instantiation of NSSInfo with its own process-wide map from key to a shared record, so a
 * returned entry stays valid after the cache drops it. The system calls and the clock come from a
 * replaceable function table; replacing it clears all four caches and the effective user's name.
 * The public functions build a short-lived NSSInfo per call, look up, then copy a field out or
 * share the entry. The effective user's name has its own single-entry cache with no expiry.
 */
#include "base/nss_cache.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "absl/base/const_init.h"
#include "absl/debugging/leak_check.h"
#include "absl/flags/flag.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"

// Read once each time an NSSInfo is built, that is, once per public call. With a negative value
// every stored record has already expired when next looked up, so each lookup calls the system
// again.
ABSL_FLAG(int32_t, nsscache_timeout, 2,
          "How long by default to keep entries in the NSS cache (secs). <0 "
          "implies no ttl");

namespace {

absl::Time SystemNow() { return absl::Now(); }

ABSL_CONST_INIT absl::Mutex functions_lock(absl::kConstInit);
base::internal::NssFunctions functions ABSL_GUARDED_BY(functions_lock) = {
    ::getpwuid_r, ::getgrgid_r, ::getpwnam_r, ::getgrnam_r, SystemNow};

// Returns a copy taken under the lock, so one lookup uses one consistent table even if it is
// replaced meanwhile.
base::internal::NssFunctions Functions() {
  absl::MutexLock lock(&functions_lock);
  return functions;
}

// How a key is handed to its system call.
const char* KeyArgument(const std::string& key) { return key.c_str(); }
// uids and gids are held as uint32_t keys and cast to uid_t or gid_t at the call.
uint32_t KeyArgument(uint32_t key) { return key; }

// One lookup kind: its entry type, key type and system call. The cache of each
// kind is process-wide.
template <typename Entry, typename Key, typename CallKey,
          int (*base::internal::NssFunctions::*kCall)(CallKey, Entry*, char*,
                                                      size_t, Entry**)>
class NSSInfo {
 public:
  // One answer, shared between the cache and callers. `found` false marks a cached miss. The
  // entry's string pointers point into `buffer`, so the record owns both; the buffer starts at
  // 1024 bytes.
  struct CacheRec {
    bool found = false;
    Entry entry = {};
    std::string buffer = std::string(1024, '\0');
    absl::Time expiry;
  };

  NSSInfo() : ttl_(absl::Seconds(absl::GetFlag(FLAGS_nsscache_timeout))) {}

  bool Lookup(const Key& key) {
    const base::internal::NssFunctions calls = Functions();
    {
      absl::MutexLock lock(&cache_lock_);
      // Cleared first so entry() returns null after any failed lookup.
      result_.reset();
      auto found = cache_.find(key);
      if (found != cache_.end()) {
        // An expired record is dropped here and the lookup falls through to a fresh system call.
        if (found->second->expiry < calls.now()) {
          cache_.erase(found);
        } else {
          // A cached miss answers false without calling the system.
          if (!found->second->found) return false;
          result_ = found->second;
          return true;
        }
      }
    }
    // The system call runs without cache_lock_, so other keys can be served meanwhile; call_lock_
    // lets only one call of this kind run at a time.
    auto record = std::make_shared<CacheRec>();
    for (;;) {
      Entry* answer = nullptr;
      int error;
      {
        absl::MutexLock lock(&call_lock_);
        // The system's lookup may keep allocations of its own for good.
        absl::LeakCheckDisabler no_leak_check;
        error = (calls.*kCall)(static_cast<CallKey>(KeyArgument(key)),
                               &record->entry, record->buffer.data(),
                               record->buffer.size(), &answer);
      }
      if (answer != nullptr) {
        record->found = true;
        break;
      }
      // Only ERANGE (buffer too small) is retried; any other error, or no entry, is stored as a
      // miss.
      if (error != ERANGE) break;
      const size_t size = record->buffer.size();
      // Growth from 1024 bytes: 8192, 65536, 524288, then doubling to 1048576 and on.
      const size_t grown = size < 524288 ? size * 8 : size * 2;
      // When the next size would exceed the cap, the lookup stops and is cached as a miss.
      if (grown > base::internal::kMaxNssBufferSize) break;
      record->buffer.assign(grown, '\0');
    }
    record->expiry = calls.now() + ttl_;
    {
      absl::MutexLock lock(&cache_lock_);
      // A record another request inserted meanwhile stays.
      cache_.emplace(key, record);
    }
    // This caller gets the record it made, even when emplace kept an older one for the key.
    if (!record->found) return false;
    result_ = record;
    return true;
  }

  // The entry of the last successful lookup, sharing the record.
  std::shared_ptr<const Entry> entry() const {
    if (result_ == nullptr) return nullptr;
    return std::shared_ptr<const Entry>(result_, &result_->entry);
  }

  static void ClearCache() {
    absl::MutexLock lock(&cache_lock_);
    cache_.clear();
  }

 private:
  // Static members belong to each instantiation, so each of the four lookup kinds has its own
  // cache and locks.
  static absl::Mutex cache_lock_;
  static std::map<Key, std::shared_ptr<CacheRec>> cache_
      ABSL_GUARDED_BY(cache_lock_);
  static absl::Mutex call_lock_;

  std::shared_ptr<CacheRec> result_;
  const absl::Duration ttl_;
};

template <typename Entry, typename Key, typename CallKey,
          int (*base::internal::NssFunctions::*kCall)(CallKey, Entry*, char*,
                                                      size_t, Entry**)>
absl::Mutex NSSInfo<Entry, Key, CallKey, kCall>::cache_lock_(absl::kConstInit);
template <typename Entry, typename Key, typename CallKey,
          int (*base::internal::NssFunctions::*kCall)(CallKey, Entry*, char*,
                                                      size_t, Entry**)>
std::map<Key, std::shared_ptr<
                  typename NSSInfo<Entry, Key, CallKey, kCall>::CacheRec>>
    NSSInfo<Entry, Key, CallKey, kCall>::cache_;
template <typename Entry, typename Key, typename CallKey,
          int (*base::internal::NssFunctions::*kCall)(CallKey, Entry*, char*,
                                                      size_t, Entry**)>
absl::Mutex NSSInfo<Entry, Key, CallKey, kCall>::call_lock_(absl::kConstInit);

using UserByUid =
    NSSInfo<passwd, uint32_t, uid_t, &base::internal::NssFunctions::getpwuid_r>;
using GroupByGid =
    NSSInfo<group, uint32_t, gid_t, &base::internal::NssFunctions::getgrgid_r>;
using UserByName = NSSInfo<passwd, std::string, const char*,
                           &base::internal::NssFunctions::getpwnam_r>;
using GroupByName = NSSInfo<group, std::string, const char*,
                            &base::internal::NssFunctions::getgrnam_r>;

// A single cached name for one uid, replaced when a different uid is asked for; it never expires.
ABSL_CONST_INIT absl::Mutex effective_user_name_lock(absl::kConstInit);
struct EffectiveUserName {
  uid_t uid;
  std::string user_name;
};
EffectiveUserName* effective_user_name
    ABSL_GUARDED_BY(effective_user_name_lock) = nullptr;

}  // namespace

// The name is copied out before `info`, and with it the result, goes away.
bool LookupNameByUID(uid_t uid, std::string* name) {
  UserByUid info;
  if (!info.Lookup(uid)) return false;
  *name = info.entry()->pw_name;
  return true;
}

bool LookupGroupNameByGID(gid_t gid, std::string* name) {
  GroupByGid info;
  if (!info.Lookup(gid)) return false;
  *name = info.entry()->gr_name;
  return true;
}

bool LookupUIDByName(const std::string& name, uid_t* uid) {
  UserByName info;
  if (!info.Lookup(name)) return false;
  *uid = info.entry()->pw_uid;
  return true;
}

bool LookupGIDByGroupName(const std::string& name, gid_t* gid) {
  GroupByName info;
  if (!info.Lookup(name)) return false;
  *gid = info.entry()->gr_gid;
  return true;
}

std::shared_ptr<const passwd> LookupUserByUID(uid_t uid) {
  UserByUid info;
  return info.Lookup(uid) ? info.entry() : nullptr;
}

std::shared_ptr<const passwd> LookupUserByName(const std::string& name) {
  UserByName info;
  return info.Lookup(name) ? info.entry() : nullptr;
}

std::shared_ptr<const group> LookupGroupByGID(gid_t gid) {
  GroupByGid info;
  return info.Lookup(gid) ? info.entry() : nullptr;
}

std::shared_ptr<const group> LookupGroupByGroupName(const std::string& name) {
  GroupByName info;
  return info.Lookup(name) ? info.entry() : nullptr;
}

// uid 0 answers "root" without a lookup, and the effective uid uses its single-entry cache; any
// other uid whose lookup fails yields an empty string.
std::string UserName(uid_t uid) {
  if (uid == 0) return "root";
  if (uid == geteuid()) return MyUserName_Cached(uid);
  std::string name;
  if (!LookupNameByUID(uid, &name)) return "";
  return name;
}

std::string MyUserName() { return MyUserName_Cached(geteuid()); }

std::string MyUserName_Cached(uid_t uid) {
  absl::MutexLock lock(&effective_user_name_lock);
  if (effective_user_name != nullptr && effective_user_name->uid == uid) {
    return effective_user_name->user_name;
  }
  std::string name;
  // A failed lookup is stored as an empty name, which is then returned for this uid until another
  // uid replaces it or the table is reset.
  if (!LookupNameByUID(uid, &name)) name.clear();
  delete effective_user_name;
  effective_user_name = new EffectiveUserName{uid, name};
  return name;
}

namespace base {
namespace internal {

// Clears every cache after the swap, so no answer obtained through the old functions is served
// again.
void SetNssFunctionsForTesting(const NssFunctions& replacement) {
  {
    absl::MutexLock lock(&functions_lock);
    functions = replacement;
  }
  UserByUid::ClearCache();
  GroupByGid::ClearCache();
  UserByName::ClearCache();
  GroupByName::ClearCache();
  absl::MutexLock lock(&effective_user_name_lock);
  delete effective_user_name;
  effective_user_name = nullptr;
}

// The real system table, handy for restoring after a replacement.
NssFunctions SystemNssFunctions() {
  return {::getpwuid_r, ::getgrgid_r, ::getpwnam_r, ::getgrnam_r, SystemNow};
}

}  // namespace internal
}  // namespace base
