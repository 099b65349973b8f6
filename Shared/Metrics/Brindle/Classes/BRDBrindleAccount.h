#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNT_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNT_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/http/session_fetcher.h"

// An account of the device for which a sync fetches configurations, as the
// host supplies it. The logged-out user is the account whose obfuscated id is
// the empty string.
class BRDBrindleAccount {
 public:
  // The token, its expiry when known, or the error of a failed request.
  using AuthTokenCompletion = absl::AnyInvocable<void(
      std::optional<std::string> token, std::optional<absl::Time> expiry,
      platform::ErrorPtr error)>;

  virtual ~BRDBrindleAccount() = default;

  virtual std::string obfuscatedAmbrelID() const = 0;
  // The domain of the account's address ("" when it has none).
  virtual std::string domain() const = 0;
  // authorization: the account's request authorizer; null for accounts
  // without one.
  virtual std::shared_ptr<platform::SessionFetcherAuthorizer> authorization(
      platform::ErrorPtr* error) const = 0;
  // requestAuthTokenWithQueue:completion: asks for an OAuth token; the
  // completion runs once, on `queue` unless the account says otherwise.
  virtual void requestAuthTokenWithQueue(std::shared_ptr<platform::Queue> queue,
                                         AuthTokenCompletion completion) = 0;
};

using BRDBrindleAccountRef = std::shared_ptr<BRDBrindleAccount>;

// What a host hands the store for a sync: its accounts (BRDAccounts).
class BRDBrindleAccountService {
 public:
  virtual ~BRDBrindleAccountService() = default;
  virtual std::vector<BRDBrindleAccountRef> BRDAccounts() = 0;
};

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDBRINDLEACCOUNT_H_
