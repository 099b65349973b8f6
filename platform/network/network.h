#ifndef PLATFORM_NETWORK_NETWORK_H_
#define PLATFORM_NETWORK_NETWORK_H_

// Everything of the network stand-in: network paths, their sources (the
// system's and a fake one) and the path monitor.

#include "platform/network/fake_path_source.h"
#include "platform/network/linux_path_source.h"
#include "platform/network/network_path.h"
#include "platform/network/path_monitor.h"
#include "platform/network/path_source.h"

#endif  // PLATFORM_NETWORK_NETWORK_H_
