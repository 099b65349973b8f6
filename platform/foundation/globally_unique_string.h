#ifndef PLATFORM_FOUNDATION_GLOBALLY_UNIQUE_STRING_H_
#define PLATFORM_FOUNDATION_GLOBALLY_UNIQUE_STRING_H_

#include <string>

namespace platform {

// A string that no other call, in this process or any other, returns: a new
// random UUID, the process id and a per-process counter, joined by "-"
// ("6F9619FF-8B86-D011-B42D-00C04FC964FF-1234-0000000000000001"). It holds no
// ".", so it can name a file without giving it an extension. Thread-safe.
std::string GloballyUniqueString();

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_GLOBALLY_UNIQUE_STRING_H_
