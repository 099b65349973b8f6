#ifndef PRIVACY_NET_TUNDRA_DATAPATH_CRYPTOR_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_CRYPTOR_INTERFACE_H_

#include "absl/status/statusor.h"
#include "privacy/net/tundra/datapath/packet.h"

namespace privacy::tundra::datapath {

// Turns one packet into another: ESP sealing on the uplink, ESP opening on the
// downlink.
class CryptorInterface {
 public:
  virtual ~CryptorInterface() = default;

  // Returns the processed form of |packet|, which is left unchanged. The
  // output's bytes live in a buffer that the output packet itself keeps alive;
  // the cryptor must outlive every packet it returned. ResourceExhausted means
  // that no output buffer was free and the packet was dropped, which callers
  // count apart from other failures. Safe to call from several threads at once.
  virtual absl::StatusOr<Packet> Process(const Packet& packet) = 0;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_CRYPTOR_INTERFACE_H_
