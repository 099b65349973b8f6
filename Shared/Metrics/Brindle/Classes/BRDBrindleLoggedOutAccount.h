#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLELOGGEDOUTACCOUNT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLELOGGEDOUTACCOUNT_H_

#include <memory>
#include <optional>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccount.h"
#include "absl/strings/string_view.h"

// The account id of the logged-out user.
inline constexpr absl::string_view BRDBrindleLoggedOutUserID = "";

// The logged-out user: no id, no domain, no authorizer, and a token request
// that completes at once with nothing. Stateless.
class BRDBrindleLoggedOutAccount final : public BRDBrindleAccount {
 public:
  std::string obfuscatedAmbrelID() const override {
    return std::string(BRDBrindleLoggedOutUserID);
  }
  std::string domain() const override { return ""; }
  std::shared_ptr<platform::SessionFetcherAuthorizer> authorization(
      platform::ErrorPtr*) const override {
    return nullptr;
  }
  void requestAuthTokenWithQueue(std::shared_ptr<platform::Queue>,
                                 AuthTokenCompletion completion) override {
    completion(std::nullopt, std::nullopt, nullptr);
  }
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLELOGGEDOUTACCOUNT_H_
