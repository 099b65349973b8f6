#ifndef IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNTRACECONTEXTMANAGER_H_
#define IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNTRACECONTEXTMANAGER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNName.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNQueueType.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"
#include "platform/foundation/object.h"

class CHNTraceConfiguration;

// An ordered set of trace entity numbers (no duplicates, insertion order).
using CHNEntityIDs = std::vector<uint64_t>;
// Null when the calling thread is not inside a trace.
using CHNTraceContextHint = const void*;
using CHNObject = std::shared_ptr<platform::Object>;

// The slice handed to an action.
class CHNSliceReference {
 public:
  virtual ~CHNSliceReference() = default;
  virtual uint64_t entityID() const = 0;
};
using CHNActionWithSlice = std::function<void(const CHNSliceReference*)>;

// The public trace context manager: the two methods the library uses.
class CHNTraceContextManager {
 public:
  virtual ~CHNTraceContextManager() = default;
  // The new mark's entity number; 0 when no mark was made.
  virtual uint64_t addMarkWithName(const CHNNameRef& name) = 0;
  // Runs `action` exactly once.
  virtual void installTraceContext(const CHNObject& context,
                                   const CHNNameRef& sliceName,
                                   uint64_t queueID,
                                   const CHNNameRef& queueName,
                                   CHNQueueType queueType,
                                   const CHNEntityIDs& followsFromEntityIDs,
                                   const std::function<void()>& action) = 0;
};

// The private manager an application binds through the service registry. The
// library does not implement it. Methods that take an action call it exactly
// once before they return, with the new slice or null.
class CHNTraceContextManagerPrivate : public platform::Object {
 public:
  virtual void installTraceContext(const CHNObject& context,
                                   const CHNNameRef& sliceName,
                                   const CHNEntityIDs& followsFromEntityIDs,
                                   const CHNActionWithSlice& action) = 0;
  virtual void installTraceContext(const CHNObject& context,
                                   const CHNNameRef& sliceName,
                                   uint64_t queueID,
                                   const CHNNameRef& queueName,
                                   CHNQueueType queueType,
                                   const CHNEntityIDs& followsFromEntityIDs,
                                   const CHNActionWithSlice& action) = 0;
  virtual CHNObject installTraceContext(const CHNObject& context,
                                        const CHNNameRef& sliceName) = 0;
  virtual CHNObject installTraceContext(
      const CHNObject& context, const CHNNameRef& sliceName, uint64_t queueID,
      const CHNNameRef& queueName, CHNQueueType queueType,
      const CHNEntityIDs& followsFromEntityIDs) = 0;
  // A captured context, or null.
  virtual CHNObject captureContextWithMarkName(const CHNNameRef& markName,
                                               CHNTraceContextHint hint) = 0;
  virtual uint64_t addMarkWithName(const CHNNameRef& name,
                                   const CHNEntityIDs& followsFromEntityIDs,
                                   CHNTraceContextHint hint) = 0;
  virtual CHNObject beginTraceWithName(
      const CHNNameRef& name, const CHNTraceConfiguration& configuration,
      bool bounded) = 0;
  virtual CHNObject beginSliceWithName(const CHNNameRef& name,
                                       CHNTraceContextHint hint,
                                       bool captureCPUInfo) = 0;
  virtual CHNObject beginSliceWithName(
      const CHNNameRef& name, CHNTraceContextHint hint, bool captureCPUInfo,
      const CHNEntityIDs& followsFromEntityIDs) = 0;
  virtual void* createRawTraceContextForTraceContext(
      const CHNObject& context, const CHNNameRef& sliceName,
      const CHNNameRef& taskName) = 0;
  virtual void* propagateRawTraceContext(void* raw, const CHNNameRef& sliceName,
                                         const CHNNameRef& taskName) = 0;
  virtual void freeRawTraceContext(void* raw) = 0;
  virtual std::shared_ptr<CHNTraceContextManager> traceContextManager()
      const = 0;
  virtual CHNTraceContextHint traceContextHint() const = 0;
};

// The service API of the private manager (defined by the program's bindings
// module).
extern const SRLAPIRegistrationData
    SRLGenerated_CHNTraceContextManagerPrivate_API;

// The bound private manager, or null. Looked up once per process and cached
// (null included), unless CHNDisableCaching was called.
std::shared_ptr<CHNTraceContextManagerPrivate>
CHNGetTraceContextManagerPrivate();
// The public manager of the bound private one, or null.
std::shared_ptr<CHNTraceContextManager> CHNGetTraceContextManager();
// Turns the lookup's cache off for the rest of the process: every later
// lookup asks the registry afresh.
void CHNDisableCaching();
// One registry lookup.
std::shared_ptr<CHNTraceContextManagerPrivate>
InjectOptionalCHNTraceContextManagerPrivate();
bool HasCHNTraceContextManagerPrivate();

#endif  // IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNTRACECONTEXTMANAGER_H_
