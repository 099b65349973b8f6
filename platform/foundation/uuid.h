#ifndef PLATFORM_FOUNDATION_UUID_H_
#define PLATFORM_FOUNDATION_UUID_H_

#include <string>

namespace platform {

// A new random (version 4) UUID in its 36-character text form: groups of 8,
// 4, 4, 4 and 12 upper-case hexadecimal digits joined by dashes.
std::string NewUUIDString();

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_UUID_H_
