// Tunnelex, the packet-tunnel system extension. The system starts it with no
// arguments of its own; everything it needs comes from the start options, its
// Info.plist and the services' answers.

#include "base/init_vantor.h"
#include "platform/dispatch/main_queue.h"
#include "platform/network_extension/system_extension/system_extension_mode.h"

int main(int argc, char** argv) {
  InitVantor(argv[0], &argc, &argv, true);
  { platform::NEProvider::startSystemExtensionMode(); }
  platform::DispatchMain();
}
