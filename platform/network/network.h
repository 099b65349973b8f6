#ifndef PLATFORM_NETWORK_NETWORK_H_
#define PLATFORM_NETWORK_NETWORK_H_

// Everything of the network stand-in: network paths, the system's path source
// and the path monitor. (The fake source for tests is fake_path_source.h.)

#include "platform/network/linux_path_source.h"
#include "platform/network/network_path.h"
#include "platform/network/path_monitor.h"
#include "platform/network/path_source.h"

#endif  // PLATFORM_NETWORK_NETWORK_H_
