#ifndef TESTING_BRINDLE_FAKE_ACCOUNTS_H_
#define TESTING_BRINDLE_FAKE_ACCOUNTS_H_

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"

namespace vt_testing {

// A signed-in account with a fixed id and domain whose token request answers,
// asynchronously on the given queue, with its token or with a failure.
// Thread-safe.
class FakeBrindleAccount : public BRDBrindleAccount {
 public:
  // A token of std::nullopt makes every token request fail.
  FakeBrindleAccount(std::string id, std::string domain,
                     std::optional<std::string> token);

  static std::shared_ptr<FakeBrindleAccount> WithToken(
      std::string id, std::string token, std::string domain = "example.test");
  static std::shared_ptr<FakeBrindleAccount> WithoutToken(
      std::string id, std::string domain = "example.test");

  std::string obfuscatedAmbrelID() const override { return id_; }
  std::string domain() const override { return domain_; }
  std::shared_ptr<platform::Object> authorization(
      platform::ErrorPtr*) override {
    return nullptr;
  }
  void requestAuthTokenWithQueue(std::shared_ptr<platform::Queue> queue,
                                 TokenCompletion completion) override;
  absl::string_view class_name() const override { return "FakeBrindleAccount"; }

  int tokenRequests() const { return token_requests_.load(); }

 private:
  const std::string id_;
  const std::string domain_;
  const std::optional<std::string> token_;
  std::atomic<int> token_requests_{0};
};

// A signed-in account whose token requests go unanswered until the test
// answers them (AnswerLate), as an account service that hangs. Thread-safe.
class SilentBrindleAccount : public BRDBrindleAccount {
 public:
  explicit SilentBrindleAccount(std::string id) : id_(std::move(id)) {}

  std::string obfuscatedAmbrelID() const override { return id_; }
  std::string domain() const override { return "example.test"; }
  std::shared_ptr<platform::Object> authorization(
      platform::ErrorPtr*) override {
    return nullptr;
  }
  void requestAuthTokenWithQueue(std::shared_ptr<platform::Queue> queue,
                                 TokenCompletion completion) override;
  absl::string_view class_name() const override {
    return "SilentBrindleAccount";
  }

  // Answers every request made so far with `token`, each on its queue.
  void AnswerLate(const std::string& token);
  int heldRequests() const;
  // Blocks until `count` requests are held; false when `timeout` passed first
  // (a safety net for a hung test, never a timing assertion).
  bool WaitForRequests(int count,
                       absl::Duration timeout = absl::Seconds(30)) const;

 private:
  const std::string id_;
  mutable base::Mutex mu_;
  mutable base::CondVar arrived_;
  std::vector<std::pair<std::shared_ptr<platform::Queue>, TokenCompletion>>
      held_ ABSL_GUARDED_BY(mu_);
};

// Hands the store a fixed list of accounts.
class FakeBrindleAccountService : public BRDBrindleAccountService {
 public:
  explicit FakeBrindleAccountService(std::vector<BRDBrindleAccountRef> accounts)
      : accounts_(std::move(accounts)) {}
  std::vector<BRDBrindleAccountRef> BRDAccounts() override { return accounts_; }

 private:
  std::vector<BRDBrindleAccountRef> accounts_;
};

}  // namespace vt_testing

#endif  // TESTING_BRINDLE_FAKE_ACCOUNTS_H_
