/*
 * Keeps one ZarnKVOObserver per observed object as an associated object under a file-local key,
 * and routes key-path registration and removal through it. setObserverHandler must come first: the
 * other two functions look the observer up again on every call and end the process when none is
 * attached. Attaching again overwrites the stored observer, so later registrations use the new
 * handler.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnKVO.h"

#include <memory>
#include <utility>

#include "absl/log/log.h"

namespace {

// The associated-object key of the attached observer; only its address matters.
const char kObserverKey = 0;

// The cast is unchecked, so only setObserverHandler may store anything under kObserverKey; a null
// result means no observer was attached.
std::shared_ptr<ZarnKVOObserver> AttachedObserver(
    const platform::Observable& object) {
  return std::static_pointer_cast<ZarnKVOObserver>(
      object.GetAssociatedObject(&kObserverKey));
}

}  // namespace

void setObserverHandler(platform::Observable& object,
                        ZarnKVOObserver::Handler handler) {
  object.SetAssociatedObject(
      &kObserverKey, std::make_shared<ZarnKVOObserver>(std::move(handler)));
}

void addObserverForKeyPath(platform::Observable& object,
                           absl::string_view keyPath,
                           platform::KeyValueObservingOptions options,
                           void* context) {
  std::shared_ptr<ZarnKVOObserver> observer = AttachedObserver(object);
  if (observer == nullptr) {
    LOG(FATAL) << "setObserverHandler: must be called before "
                  "addObserverForKeyPath:options:context:handler:";
  }
  object.AddObserver(observer, keyPath, options, context);
}

void removeObserverForKeyPath(platform::Observable& object,
                              absl::string_view keyPath) {
  std::shared_ptr<ZarnKVOObserver> observer = AttachedObserver(object);
  if (observer == nullptr)
    LOG(FATAL) << "setObserverHandler: must be called before "
                  "removeObserverForKeyPath:";
  object.RemoveObserver(observer.get(), keyPath);
}
