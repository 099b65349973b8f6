#ifndef SHARED_LOGGING_LOGMETADATA_H_
#define SHARED_LOGGING_LOGMETADATA_H_

#include <optional>
#include <string>
#include <vector>

#include "Shared/Logging/VSPLogMetadata.h"
#include "platform/foundation/error.h"

namespace logging {

// What a metadata value offers: four optional fields, readable and writable.
class HasMetadata {
 public:
  virtual ~HasMetadata() = default;

  virtual const std::optional<std::string>& obfuscatedAmbrelID() const = 0;
  virtual void setObfuscatedAmbrelID(std::optional<std::string> value) = 0;
  virtual const std::optional<std::string>& component() const = 0;
  virtual void setComponent(std::optional<std::string> value) = 0;
  virtual const platform::ErrorPtr& cause() const = 0;
  virtual void setCause(platform::ErrorPtr value) = 0;
  virtual const std::optional<std::vector<std::string>>& callstack() const = 0;
  virtual void setCallstack(std::optional<std::vector<std::string>> value) = 0;
};

// The metadata of a line: account, component, cause and call stack, each
// optional.
class LogMetadata final : public HasMetadata {
 public:
  explicit LogMetadata(
      std::optional<std::string> obfuscatedAmbrelID = std::nullopt,
      std::optional<std::string> component = std::nullopt,
      platform::ErrorPtr cause = nullptr,
      std::optional<std::vector<std::string>> callstack = std::nullopt)
      : obfuscated_ambrel_id_(std::move(obfuscatedAmbrelID)),
        component_(std::move(component)),
        cause_(std::move(cause)),
        callstack_(std::move(callstack)) {}

  const std::optional<std::string>& obfuscatedAmbrelID() const override {
    return obfuscated_ambrel_id_;
  }
  void setObfuscatedAmbrelID(std::optional<std::string> value) override {
    obfuscated_ambrel_id_ = std::move(value);
  }
  const std::optional<std::string>& component() const override {
    return component_;
  }
  void setComponent(std::optional<std::string> value) override {
    component_ = std::move(value);
  }
  const platform::ErrorPtr& cause() const override { return cause_; }
  void setCause(platform::ErrorPtr value) override {
    cause_ = std::move(value);
  }
  const std::optional<std::vector<std::string>>& callstack() const override {
    return callstack_;
  }
  void setCallstack(std::optional<std::vector<std::string>> value) override {
    callstack_ = std::move(value);
  }

  // This metadata with each field that `other` has taken from it; a copy of
  // this one for none.
  LogMetadata applying(const HasMetadata* other) const;
  // This metadata with each given value in place of its own.
  LogMetadata applying(std::optional<std::string> obfuscatedAmbrelID,
                       std::optional<std::string> component,
                       platform::ErrorPtr cause,
                       std::optional<std::vector<std::string>> callstack) const;

 private:
  std::optional<std::string> obfuscated_ambrel_id_;
  std::optional<std::string> component_;
  platform::ErrorPtr cause_;
  std::optional<std::vector<std::string>> callstack_;
};

// The structured logging's metadata for a metadata value: its fields, the call
// stack as a symbol call stack.
VSPLogMetadata::Ptr MakeVSPLogMetadata(const HasMetadata& metadata);

}  // namespace logging

#endif  // SHARED_LOGGING_LOGMETADATA_H_
