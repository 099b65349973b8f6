// Flags of protobuf's thread-safe-arena sampler. This protobuf release builds
// the sampler disabled: its setters do nothing, and it can neither report its
// settings nor call a listener, so the flags have no effect here.
//
//   --pbarenaz_sample_enabled    (true)
//   --pbarenaz_sample_parameter  sample 1 in N arenas (1024)
//   --pbarenaz_max_samples       soft limit of samples kept (1048576)

#ifndef BASE_PBARENAZ_FLAGS_H_
#define BASE_PBARENAZ_FLAGS_H_

#include <cstdint>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, pbarenaz_sample_enabled);
ABSL_DECLARE_FLAG(int32_t, pbarenaz_sample_parameter);
ABSL_DECLARE_FLAG(int32_t, pbarenaz_max_samples);

namespace protobuf_vantor {

// Would connect the sampler's configuration back to the flags; this protobuf
// offers no way to, so it does nothing. The process start calls it.
void InitProtobufFlags();

}  // namespace protobuf_vantor

// Would write the sampler's settings into the flags; never called here.
void PbarenazConfigListener();

#endif  // BASE_PBARENAZ_FLAGS_H_
