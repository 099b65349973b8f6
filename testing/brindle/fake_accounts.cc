/*
 * Account doubles for the flag store's token path. FakeBrindleAccount counts each token request
 * and answers it on the caller's queue with its fixed token, valid for one hour, or with an error
 * when it has none. SilentBrindleAccount only stores each request's queue and completion under its
 * mutex and wakes waiters; AnswerLate later posts every stored completion to its own queue.
 */
#include "testing/brindle/fake_accounts.h"

#include <utility>

#include "platform/foundation/value.h"

namespace vt_testing {

FakeBrindleAccount::FakeBrindleAccount(std::string id, std::string domain,
                                       std::optional<std::string> token)
    : id_(std::move(id)),
      domain_(std::move(domain)),
      token_(std::move(token)) {}

std::shared_ptr<FakeBrindleAccount> FakeBrindleAccount::WithToken(
    std::string id, std::string token, std::string domain) {
  return std::make_shared<FakeBrindleAccount>(std::move(id), std::move(domain),
                                              std::move(token));
}

std::shared_ptr<FakeBrindleAccount> FakeBrindleAccount::WithoutToken(
    std::string id, std::string domain) {
  return std::make_shared<FakeBrindleAccount>(std::move(id), std::move(domain),
                                              std::nullopt);
}

void FakeBrindleAccount::requestAuthTokenWithQueue(
    std::shared_ptr<platform::Queue> queue, TokenCompletion completion) {
  ++token_requests_;
  // The posted task gets its own copy of the token, so it never reads the account's members.
  std::optional<std::string> token = token_;
  queue->Async([token, completion = std::move(completion)] {
    if (token.has_value()) {
      completion(token, absl::Now() + absl::Hours(1), nullptr);
    } else {
      completion(std::nullopt, std::nullopt,
                 platform::Error::Create(
                     "fake.oauth", -1,
                     {{std::string(platform::kLocalizedDescriptionKey),
                       platform::Value("No token for this account.")}}));
    }
  });
}

void SilentBrindleAccount::requestAuthTokenWithQueue(
    std::shared_ptr<platform::Queue> queue, TokenCompletion completion) {
  base::MutexLock lock(mu_);
  held_.emplace_back(std::move(queue), std::move(completion));
  arrived_.SignalAll();
}

bool SilentBrindleAccount::WaitForRequests(int count,
                                           absl::Duration timeout) const {
  base::MutexLock lock(mu_);
  // The predicate is rechecked on each signal, so waiting for more requests than have arrived
  // keeps blocking until enough are held or the timeout passes.
  return arrived_.WaitFor(mu_, timeout, [&] {
    mu_.AssertHeld();
    return static_cast<int>(held_.size()) >= count;
  });
}

void SilentBrindleAccount::AnswerLate(const std::string& token) {
  std::vector<std::pair<std::shared_ptr<platform::Queue>, TokenCompletion>>
      held;
  {
    base::MutexLock lock(mu_);
    // Swapping empties the held list under the lock while the completions are posted outside it; a
    // request made after the swap is held for a later AnswerLate.
    held.swap(held_);
  }
  for (auto& [queue, completion] : held) {
    queue->Async([token, completion = std::move(completion)] {
      completion(token, absl::Now() + absl::Hours(1), nullptr);
    });
  }
}

int SilentBrindleAccount::heldRequests() const {
  base::MutexLock lock(mu_);
  return static_cast<int>(held_.size());
}

}  // namespace vt_testing
