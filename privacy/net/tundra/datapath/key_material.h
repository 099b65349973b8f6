#ifndef PRIVACY_NET_TUNDRA_DATAPATH_KEY_MATERIAL_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_KEY_MATERIAL_H_

#include <optional>

#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::datapath {

// Overwrites the keys and salts held in `params` with zeros (their sizes
// stay), for copies that are dropped.
void WipeKeyMaterial(TransformParams* params);

// The session's key material as a data path keeps it: one copy, wiped when it
// is replaced and when the holder goes.
class HeldKeyMaterial {
 public:
  HeldKeyMaterial() = default;
  ~HeldKeyMaterial();

  HeldKeyMaterial(const HeldKeyMaterial&) = delete;
  HeldKeyMaterial& operator=(const HeldKeyMaterial&) = delete;

  // Wipes the copy held so far and keeps a copy of `params`.
  void Set(const TransformParams& params);
  // The copy, or null before the first Set.
  const TransformParams* get() const {
    return params_.has_value() ? &*params_ : nullptr;
  }

 private:
  std::optional<TransformParams> params_;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_KEY_MATERIAL_H_
