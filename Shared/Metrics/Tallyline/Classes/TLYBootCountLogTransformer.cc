#include "Shared/Metrics/Tallyline/Classes/TLYBootCountLogTransformer.h"

#include "Shared/Logging/VSPLogInternal.h"
#include "platform/foundation/file_manager.h"

namespace {

// Failures that are expected where they happen, and not worth a fault: no
// permission to read the file. (An iOS application on a Mac, whose POSIX
// code 1 is quiet too, does not exist on this platform.)
bool IsQuietFailure(const platform::ErrorPtr& error) {
  return error != nullptr && error->domain() == platform::kFileErrorDomain &&
         error->code() == platform::kFileReadNoPermissionError;
}

}  // namespace

TLYTallylineLogEventRef TLYBootCountLogTransformer::transform(
    TLYTallylineLogEventRef event) {
  if (boot_count_ == 0) {
    int64_t count = cache_.bootCount();
    if (count == 0) {
      platform::ErrorPtr error;
      count = source_(&error);
      if (count <= 0 && !IsQuietFailure(error)) {
        static constexpr int kTypes[] = {VSPLogParameterTypeObject};
        if (error != nullptr) {
          VSPLogInternal(VSPLogLevelFault, __FILE__, __func__, __LINE__,
                         nullptr, 1, kTypes, "Could not get boot count: %@",
                         *error);
        } else {
          VSPLogInternal(VSPLogLevelFault, __FILE__, __func__, __LINE__,
                         nullptr, 1, kTypes, "Could not get boot count: %@",
                         "(null)");
        }
      }
      cache_.setBootCount(count);
    }
    boot_count_ = count;
  }
  if (boot_count_ > 0) event->setBootCount(boot_count_);
  return event;
}
