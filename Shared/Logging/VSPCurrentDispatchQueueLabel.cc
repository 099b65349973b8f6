/*
 * Gives the current dispatch queue's label, and none when it is empty.
 */
#include "Shared/Logging/VSPCurrentDispatchQueueLabel.h"

#include "platform/dispatch/queue.h"

std::optional<std::string> VSPCurrentDispatchQueueLabel() {
  std::string label = platform::Queue::CurrentLabel();
  if (label.empty()) return std::nullopt;
  return label;
}
