#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_ENCRYPTOR_PEER_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_ENCRYPTOR_PEER_H_

#include <string>

#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"

namespace privacy::tundra::datapath::ipsec {

// Test-only access to an IpSecEncryptor's IV source, so that known-answer tests
// can fix the IVs. Production code never includes this header.
class IpSecEncryptorPeer {
 public:
  using IvSource = IpSecEncryptor::IvSource;

  static void SetIvSource(IpSecEncryptor* encryptor, IvSource source) {
    encryptor->iv_source_ = source;
  }
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_ENCRYPTOR_PEER_H_
