/*
 * Builds the fatal message for a checker used off its queue: the checker's kept label, then the
 * running queue's label or that no queue runs.
 */
#include "platform/dispatch/queue_checker.h"

#include "absl/strings/str_cat.h"
#include "platform/dispatch/internal.h"

namespace platform {

void QueueChecker::FailNotOnQueue() const {
  const Queue* const running = Queue::Current();
  const std::string message = absl::StrCat(
      "state of queue \"", label_, "\" touched ",
      running != nullptr ? absl::StrCat("on queue \"", running->label(), "\"")
                         : "outside any queue");
  internal::DispatchFatal(message.c_str());
}

}  // namespace platform
