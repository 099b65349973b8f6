#ifndef PLATFORM_UPDATER_OUT_PARAMETER_H_
#define PLATFORM_UPDATER_OUT_PARAMETER_H_

#include <memory>

#include "platform/foundation/object.h"

// A holder that an operation may fill with an object for its caller (an
// error, as a rule).
class RVOutParameter {
 public:
  // An empty holder.
  static RVOutParameter parameter() { return RVOutParameter(); }

  const std::shared_ptr<const platform::Object>& value() const {
    return value_;
  }
  void setValue(std::shared_ptr<const platform::Object> value) {
    value_ = std::move(value);
  }

 private:
  std::shared_ptr<const platform::Object> value_;
};

#endif  // PLATFORM_UPDATER_OUT_PARAMETER_H_
