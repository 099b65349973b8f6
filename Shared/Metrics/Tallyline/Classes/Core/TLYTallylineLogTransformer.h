#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINELOGTRANSFORMER_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINELOGTRANSFORMER_H_

#include <memory>
#include <optional>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogEvent.h"
#include "platform/foundation/class_runtime.h"
#include "platform/foundation/object.h"

// Changes or drops an event on its way to disk. The writer calls it on its
// queue with the result of the transformer before; a null result drops the
// event silently and no later transformer runs. An implementation answers its
// class's name from class_name(): the writer filters global transformers by
// that name.
class TLYTallylineLogTransformer : public platform::Object {
 public:
  virtual TLYTallylineLogEventRef transform(TLYTallylineLogEventRef event) = 0;
};

// A transformer meant for every logger of the process, bound by a host in the
// service registry. Its class must also be registered with the class runtime
// as adopting the protocol "TLYTallylineGlobalLogTransformer".
class TLYTallylineGlobalLogTransformer : public TLYTallylineLogTransformer {};

using TLYTransformerRef = std::shared_ptr<TLYTallylineLogTransformer>;

// InjectTLYTallylineGlobalLogTransformers: one object per implementation bound
// to the global-transformer API, possibly none; none at all while the
// registry's bindings are not registered.
std::optional<std::vector<std::shared_ptr<platform::Object>>>
InjectTLYTallylineGlobalLogTransformers();
// The protocol object "TLYTallylineGlobalLogTransformer".
const platform::Protocol*
SRLGenerated_TLYTallylineGlobalLogTransformer_API_Protocol();

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYTALLYLINELOGTRANSFORMER_H_
