/*
 * Keeps one protocol's method table and validates received messages against it. `AddMethod`
 * records each selector, and `Find` looks it up. `CheckMessage` checks, in order, that the
 * selector exists, that the caller's wish for a reply matches the declaration, and that the
 * argument kinds fit. Error messages carry the protocol name or the selector.
 */
#include "platform/xpc/xpc_interface.h"

#include <utility>

#include "absl/strings/str_cat.h"

namespace platform {

XPCInterface& XPCInterface::AddMethod(
    std::string selector, std::vector<Parameter> arguments,
    std::optional<std::vector<Parameter>> reply) {
  methods_[std::move(selector)] =
      Method{std::move(arguments), std::move(reply)};
  return *this;
}

const XPCInterface::Method* XPCInterface::Find(
    absl::string_view selector) const {
  // `methods_` compares with `std::less<>`, so a string_view looks the selector up without
  // building a string.
  auto it = methods_.find(selector);
  return it != methods_.end() ? &it->second : nullptr;
}

absl::Status XPCInterface::CheckMessage(const XPCMessage& message,
                                        bool wants_reply) const {
  const Method* method = Find(message.selector);
  if (method == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat(protocol_name_, " has no method ", message.selector));
  }
  // Traced: a message with a call id (`wants_reply` true) for a method declared without a reply
  // fails with "<selector> has no reply".
  if (method->reply.has_value() != wants_reply) {
    return absl::InvalidArgumentError(absl::StrCat(
        message.selector, wants_reply ? " has no reply" : " needs a reply"));
  }
  absl::Status status = CheckValues(method->arguments, message.arguments);
  if (!status.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat(message.selector, ": ", status.message()));
  }
  return absl::OkStatus();
}

absl::Status XPCInterface::CheckValues(const std::vector<Parameter>& parameters,
                                       const std::vector<XPCValue>& values) {
  // Counts must match exactly, so there are no optional trailing arguments.
  if (parameters.size() != values.size()) {
    return absl::InvalidArgumentError(absl::StrCat(
        values.size(), " values where ", parameters.size(), " are declared"));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    // Null fits only a nullable parameter; any other value must have the parameter's exact kind.
    const bool fits = values[i].kind() == parameters[i].kind ||
                      (values[i].is_null() && parameters[i].nullable);
    if (!fits) {
      return absl::InvalidArgumentError(
          absl::StrCat("value ", i, " is ", XPCValueKindName(values[i].kind()),
                       ", not ", XPCValueKindName(parameters[i].kind)));
    }
  }
  return absl::OkStatus();
}

}  // namespace platform
