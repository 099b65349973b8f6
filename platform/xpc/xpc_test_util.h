#ifndef PLATFORM_XPC_XPC_TEST_UTIL_H_
#define PLATFORM_XPC_XPC_TEST_UTIL_H_

#include <sys/types.h>

#include <string>

namespace platform::testing {

// For a forked child that plays another local user: becomes `uid` (as its
// group too, with no supplementary groups) unless it is that user already,
// and connects to the Unix stream socket at `path`. The connected socket, or
// -errno of the step that failed.
int ConnectToSocketAsUser(uid_t uid, const std::string& path);

}  // namespace platform::testing

#endif  // PLATFORM_XPC_XPC_TEST_UTIL_H_
