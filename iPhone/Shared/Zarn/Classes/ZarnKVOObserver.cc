/*
 * Passes each delivered change on unchanged; an empty handler turns delivery into nothing.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnKVOObserver.h"

void ZarnKVOObserver::ObserveValueForKeyPath(
    const std::string& key_path, platform::Observable* object,
    const platform::Value::Dictionary& change, void* context) {
  if (handler_) handler_(key_path, object, change, context);
}
