/*
 * Overwrites IPsec keys and salts in TransformParams with OPENSSL_cleanse, and keeps at most one
 * copy of a session's key material, wiping it before it is replaced and when its holder is
 * destroyed.
 */
#include "privacy/net/tundra/datapath/key_material.h"

#include <string>

#include "openssl/mem.h"

namespace privacy::tundra::datapath {

void WipeKeyMaterial(TransformParams* params) {
  // Other parameter cases carry no IPsec secrets here and are left untouched.
  if (params->params_case() != TransformParams::kIpsec) return;
  IpSecTransformParams* ipsec = params->mutable_ipsec();
  auto wipe = [](std::string* secret) {
    OPENSSL_cleanse(secret->data(), secret->size());
  };
  // Only fields that are present: asking for a mutable absent field would mark
  // it present.
  if (ipsec->has_uplink_key()) wipe(ipsec->mutable_uplink_key());
  if (ipsec->has_downlink_key()) wipe(ipsec->mutable_downlink_key());
  if (ipsec->has_uplink_salt()) wipe(ipsec->mutable_uplink_salt());
  if (ipsec->has_downlink_salt()) wipe(ipsec->mutable_downlink_salt());
}

HeldKeyMaterial::~HeldKeyMaterial() {
  if (params_.has_value()) WipeKeyMaterial(&*params_);
}

void HeldKeyMaterial::Set(const TransformParams& params) {
  if (params_.has_value()) WipeKeyMaterial(&*params_);
  // The old copy was wiped in place above before this assignment overwrites it.
  params_ = params;
}

}  // namespace privacy::tundra::datapath
