// Lookups in the user and group databases, by id and by name, through a
// cache that keeps answers (negative ones too) for --nsscache_timeout seconds.
// Any thread may call; no lock is held during the system call.

#ifndef BASE_NSS_CACHE_H_
#define BASE_NSS_CACHE_H_

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "absl/flags/declare.h"
#include "absl/time/time.h"

ABSL_DECLARE_FLAG(int32_t, nsscache_timeout);

bool LookupNameByUID(uid_t uid, std::string* name);
bool LookupGroupNameByGID(gid_t gid, std::string* name);
bool LookupUIDByName(const std::string& name, uid_t* uid);
bool LookupGIDByGroupName(const std::string& name, gid_t* gid);

// The record, valid as long as the reference is held; empty when not found.
std::shared_ptr<const passwd> LookupUserByUID(uid_t uid);
std::shared_ptr<const passwd> LookupUserByName(const std::string& name);
std::shared_ptr<const group> LookupGroupByGID(gid_t gid);
std::shared_ptr<const group> LookupGroupByGroupName(const std::string& name);

// "root" for 0 without a lookup; empty when the uid has no name.
std::string UserName(uid_t uid);
// The effective user's name, kept for the last uid asked about.
std::string MyUserName();
std::string MyUserName_Cached(uid_t uid);

namespace base {
namespace internal {

// The system calls and the clock, replaceable by tests.
struct NssFunctions {
  int (*getpwuid_r)(uid_t, passwd*, char*, size_t, passwd**);
  int (*getgrgid_r)(gid_t, group*, char*, size_t, group**);
  int (*getpwnam_r)(const char*, passwd*, char*, size_t, passwd**);
  int (*getgrnam_r)(const char*, group*, char*, size_t, group**);
  absl::Time (*now)();
};
// Replaces the functions and empties the caches.
void SetNssFunctionsForTesting(const NssFunctions& functions);
NssFunctions SystemNssFunctions();

// A lookup whose system call keeps answering ERANGE gives up once the buffer
// would grow past this size.
inline constexpr size_t kMaxNssBufferSize = size_t{64} << 20;

}  // namespace internal
}  // namespace base

#endif  // BASE_NSS_CACHE_H_
