#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNKVOOBSERVER_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNKVOOBSERVER_H_

#include <functional>
#include <string>

#include "platform/foundation/key_value_observing.h"

// An observer that hands every change it is told about to one callback, so that
// an owner needs no observer class of its own. See ZarnKVO.h for how it is
// attached to the observed object.
class ZarnKVOObserver final : public platform::KeyValueObserver {
 public:
  // The changed key path, the observed object, the change dictionary and the
  // registration's context.
  using Handler = std::function<void(
      const std::string& keyPath, platform::Observable* object,
      const platform::Value::Dictionary& change, void* context)>;

  // initWithHandler: keeps a copy of `handler`.
  explicit ZarnKVOObserver(Handler handler) : handler_(std::move(handler)) {}

  // observeValueForKeyPath:ofObject:change:context: calls the handler with the
  // same four values, on the thread that delivers the change.
  void ObserveValueForKeyPath(const std::string& key_path,
                              platform::Observable* object,
                              const platform::Value::Dictionary& change,
                              void* context) override;

 private:
  const Handler handler_;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNKVOOBSERVER_H_
