#ifndef PLATFORM_UPDATER_DESCRIPTION_H_
#define PLATFORM_UPDATER_DESCRIPTION_H_

#include <string>

#include "platform/foundation/format.h"

// An object's description as the agent's logs show it: what "%@" prints
// (platform/foundation/format.h), "(null)" for a null pointer.
template <typename T>
std::string RVDescription(const T& object) {
  return platform::StringWithFormat("%@", object);
}

#endif  // PLATFORM_UPDATER_DESCRIPTION_H_
