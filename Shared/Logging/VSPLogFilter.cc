/*
 * Decides the filters that look past a message's level: one by metadata component, and two that
 * combine member filters in order and stop at the first deciding answer.
 */
#include "Shared/Logging/VSPLogFilter.h"

bool VSPLogComponentFilter::allowLogMessage(
    const VSPLogMessage& message) const {
  // No metadata, or metadata without a component, never matches.
  if (message.logMetadata() == nullptr) return false;
  const std::optional<std::string> component =
      message.logMetadata()->component();
  return component.has_value() && *component == component_;
}

bool VSPLogLogicalOrFilter::allowLogMessage(
    const VSPLogMessage& message) const {
  for (const auto& filter : filters_) {
    // A null member counts as a no and is passed over.
    if (filter != nullptr && filter->allowLogMessage(message)) return true;
  }
  return false;
}

bool VSPLogLogicalAndFilter::allowLogMessage(
    const VSPLogMessage& message) const {
  // An empty list allows nothing, although no member said no.
  if (filters_.empty()) return false;
  for (const auto& filter : filters_) {
    // A null member stops the message just like a no.
    if (filter == nullptr || !filter->allowLogMessage(message)) return false;
  }
  return true;
}
