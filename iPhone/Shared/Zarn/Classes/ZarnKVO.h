#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNKVO_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNKVO_H_

#include "absl/strings/string_view.h"
#include "iPhone/Shared/Zarn/Classes/ZarnKVOObserver.h"
#include "platform/foundation/key_value_observing.h"

// Key-value observation with one change callback per observed object, for the
// owners of UDP sessions and TCP connections. Call setObserverHandler once,
// then addObserverForKeyPath per key path, and removeObserverForKeyPath for
// each of them when the owner goes away.
//
// The observed object owns its one observer (attached as an associated object;
// attaching again replaces it), and the observer owns the handler. Every user
// owns the object it observes, so the handler must refer to its owner weakly (a
// std::weak_ptr) and do nothing once the owner is gone.

// Makes a ZarnKVOObserver around `handler` and attaches it to `object`,
// replacing an earlier one.
void setObserverHandler(platform::Observable& object,
                        ZarnKVOObserver::Handler handler);

// Registers the attached observer for `keyPath` with `options` and `context` as
// given. Without an attached observer this is a programming error and ends the
// process.
void addObserverForKeyPath(platform::Observable& object,
                           absl::string_view keyPath,
                           platform::KeyValueObservingOptions options,
                           void* context);

// Unregisters the attached observer for `keyPath`. Without an attached observer
// this is a programming error and ends the process.
void removeObserverForKeyPath(platform::Observable& object,
                              absl::string_view keyPath);

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNKVO_H_
