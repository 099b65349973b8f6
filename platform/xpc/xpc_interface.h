#ifndef PLATFORM_XPC_XPC_INTERFACE_H_
#define PLATFORM_XPC_XPC_INTERFACE_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "platform/xpc/xpc_value.h"

namespace platform {

// The methods that one side of a connection offers, by protocol name: each
// selector with the kinds of its arguments and, for a method that answers
// through a reply block, the kinds of the reply's arguments. A connection
// checks every message and reply it receives against the interfaces it was
// given and ends when one does not fit, as the platform refuses messages that
// its interface does not declare.
class XPCInterface {
 public:
  // One argument's kind; a nullable one also takes null (a nil object).
  struct Parameter {
    XPCValue::Kind kind;
    bool nullable = false;
  };
  struct Method {
    std::vector<Parameter> arguments;
    std::optional<std::vector<Parameter>> reply;  // none: no reply block
  };

  explicit XPCInterface(std::string protocol_name)
      : protocol_name_(std::move(protocol_name)) {}

  // Declares a method; a selector declared again replaces the earlier one.
  XPCInterface& AddMethod(
      std::string selector, std::vector<Parameter> arguments,
      std::optional<std::vector<Parameter>> reply = std::nullopt);

  const std::string& protocol_name() const { return protocol_name_; }
  const Method* Find(absl::string_view selector) const;

  // Whether `message` calls a declared method with fitting arguments, and
  // wants a reply exactly when the method has one.
  absl::Status CheckMessage(const XPCMessage& message, bool wants_reply) const;
  // Whether `values` fit `parameters`.
  static absl::Status CheckValues(const std::vector<Parameter>& parameters,
                                  const std::vector<XPCValue>& values);

 private:
  std::string protocol_name_;
  std::map<std::string, Method, std::less<>> methods_;
};

}  // namespace platform

#endif  // PLATFORM_XPC_XPC_INTERFACE_H_
