#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"

// The obfuscated account id of the logged-out user: the empty string.
inline constexpr absl::string_view BRDBrindleLoggedOutUserID = "";

// An account a host hands to a sync: its obfuscated id, its domain, and the
// OAuth tokens that sign the sync request for it.
class BRDBrindleAccount : public platform::Object {
 public:
  // A token, its expiry date, or the error that kept the token away.
  using TokenCompletion = std::function<void(
      std::optional<std::string> token,
      std::optional<absl::Time> expirationDate, platform::ErrorPtr error)>;

  virtual std::string obfuscatedAmbrelID() const = 0;
  virtual std::string domain() const = 0;
  // An authorization object of the HTTP fetcher for this account, or none
  // with `*error` set when it cannot be had.
  virtual std::shared_ptr<platform::Object> authorization(
      platform::ErrorPtr* error) = 0;
  // Asks for a token; the completion comes once, on `queue` unless the
  // account says otherwise. A sync waits for the tokens of its accounts no
  // longer than its request's time limit (60 s unless the syncer is given
  // another): when an answer is missing by then, the run ends as a network
  // failure (aborted, nothing requested, the store's sync lock given back)
  // and answers that come later are ignored.
  virtual void requestAuthTokenWithQueue(std::shared_ptr<platform::Queue> queue,
                                         TokenCompletion completion) = 0;
};

// The logged-out pseudo account: no id, no domain, no authorization and no
// token. Stateless, so one object may be shared freely.
class BRDBrindleLoggedOutAccount final : public BRDBrindleAccount {
 public:
  static constexpr absl::string_view kClassName = "BRDBrindleLoggedOutAccount";

  std::string obfuscatedAmbrelID() const override {
    return std::string(BRDBrindleLoggedOutUserID);
  }
  std::string domain() const override { return std::string(); }
  // None; the error slot is left as it is.
  std::shared_ptr<platform::Object> authorization(
      platform::ErrorPtr* error) override {
    return nullptr;
  }
  // Completes at once on the calling thread with nothing and no error; the
  // queue is not used.
  void requestAuthTokenWithQueue(std::shared_ptr<platform::Queue> queue,
                                 TokenCompletion completion) override {
    completion(std::nullopt, std::nullopt, nullptr);
  }
  absl::string_view class_name() const override { return kClassName; }
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNT_H_
