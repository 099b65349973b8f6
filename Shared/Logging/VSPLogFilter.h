#ifndef SHARED_LOGGING_VSPLOGFILTER_H_
#define SHARED_LOGGING_VSPLOGFILTER_H_

#include <memory>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogLevel.h"
#include "Shared/Logging/VSPLogMessage.h"

// Decides whether a message goes on. Filters hold only what they were made
// with, so they are safe to call from any thread, also concurrently.
class VSPLogFilter {
 public:
  virtual ~VSPLogFilter() = default;
  virtual bool allowLogMessage(const VSPLogMessage& message) const = 0;
};

// Lets everything through.
class VSPLogNoFilter final : public VSPLogFilter {
 public:
  bool allowLogMessage(const VSPLogMessage& message) const override {
    return true;
  }
};

// Lets nothing through.
class VSPLogDropAllFilter final : public VSPLogFilter {
 public:
  bool allowLogMessage(const VSPLogMessage& message) const override {
    return false;
  }
};

// Lets a message through when its level is at least the minimum.
class VSPLogMinimumLevelFilter final : public VSPLogFilter {
 public:
  // initWithMinimumLevel:
  explicit VSPLogMinimumLevelFilter(VSPLogLevel minimumLevel)
      : minimum_level_(minimumLevel) {}
  VSPLogLevel minimumLevel() const { return minimum_level_; }
  bool allowLogMessage(const VSPLogMessage& message) const override {
    return message.level() >= minimum_level_;
  }

 private:
  const VSPLogLevel minimum_level_;
};

// Lets a message through when its metadata's component is exactly the
// filter's.
class VSPLogComponentFilter final : public VSPLogFilter {
 public:
  // initWithComponent:
  explicit VSPLogComponentFilter(std::string component)
      : component_(std::move(component)) {}
  const std::string& component() const { return component_; }
  bool allowLogMessage(const VSPLogMessage& message) const override;

 private:
  const std::string component_;
};

using VSPLogFilterArray = std::vector<std::shared_ptr<const VSPLogFilter>>;

// Lets a message through at the first member, in order, that does; members
// after it are not asked. An empty filter lets nothing through.
class VSPLogLogicalOrFilter final : public VSPLogFilter {
 public:
  // initWithFilters:
  explicit VSPLogLogicalOrFilter(VSPLogFilterArray filters)
      : filters_(std::move(filters)) {}
  const VSPLogFilterArray& filters() const { return filters_; }
  bool allowLogMessage(const VSPLogMessage& message) const override;

 private:
  const VSPLogFilterArray filters_;
};

// Stops a message at the first member, in order, that does; members after it
// are not asked. An empty filter lets nothing through.
class VSPLogLogicalAndFilter final : public VSPLogFilter {
 public:
  // initWithFilters:
  explicit VSPLogLogicalAndFilter(VSPLogFilterArray filters)
      : filters_(std::move(filters)) {}
  const VSPLogFilterArray& filters() const { return filters_; }
  bool allowLogMessage(const VSPLogMessage& message) const override;

 private:
  const VSPLogFilterArray filters_;
};

#endif  // SHARED_LOGGING_VSPLOGFILTER_H_
